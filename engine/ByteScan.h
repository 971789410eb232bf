// The candidate filter under every search of the run: a start i of a
// pattern of m bytes is looked at closely only when two of its bytes, at
// fixed offsets, are each one of two values. Sixteen starts are tested at a
// time with SSE2, which every x86-64 processor has.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wandlo {

// text[i + offset] must be `one` or `other` (the same byte for one value).
struct ByteTest {
    std::size_t offset;
    unsigned char one, other;
    bool Passes(const char* at) const
    {
        const auto c = static_cast<unsigned char>(at[offset]);
        return c == one || c == other;
    }
};

// The first start i (0 <= i <= size - m) that passes both tests and
// `verify(i)`; std::string::npos when there is none. Offsets are below m.
template <class Verify>
std::size_t ScanCandidates(const char* text, std::size_t size, std::size_t m, ByteTest first, ByteTest second,
                           Verify&& verify)
{
    if (m == 0 || m > size)
        return std::string::npos;
    const std::size_t starts = size - m + 1;
    // A few starts one by one first: after a match the next one is often
    // near, and setting up the vector registers would cost more.
    std::size_t i = 0;
    for (const std::size_t near = std::min<std::size_t>(starts, 8); i < near; ++i)
        if (first.Passes(text + i) && second.Passes(text + i) && verify(i))
            return i;
#if defined(__SSE2__)
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(first.one));
    const __m128i a2 = _mm_set1_epi8(static_cast<char>(first.other));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(second.one));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(second.other));
    for (; i + 16 <= starts; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + first.offset));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + second.offset));
        const __m128i hitX = _mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2));
        const __m128i hitY = _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hitX, hitY))); mask;
             mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (verify(at))
                return at;
        }
    }
#endif
    for (; i < starts; ++i)
        if (first.Passes(text + i) && second.Passes(text + i) && verify(i))
            return i;
    return std::string::npos;
}

}  // namespace wandlo
