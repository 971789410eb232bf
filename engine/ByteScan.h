// The candidate filter under every search of the run: a start i of a
// pattern of m bytes is looked at closely only when two of its bytes, at
// fixed offsets, are each one of two values. Sixteen starts are tested at a
// time with SSE2, which every x86-64 processor has, and 32 at a time with
// AVX2 where the processor has it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WANDLO_SCAN_AVX2 1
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

// How common a byte is in text, roughly (0 the most common): letters by
// their frequency in English and German, capitals rarer than small ones.
inline int Commonness(unsigned char c)
{
    static constexpr char kLetters[] = "etaonisrhdlcumgfpwybvkzxjq";
    const unsigned char small = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    for (int rank = 0; kLetters[rank]; ++rank)
        if (kLetters[rank] == static_cast<char>(small))
            return 1 + rank + (small != c ? 8 : 0);
    return c == ' ' ? 0 : 16;
}

// The offsets of the two rarest bytes of the pattern among those that
// `usable(offset)` admits, in their order; both the same offset when only
// one is admitted, npos when none is.
template <class Usable>
std::pair<std::size_t, std::size_t> RarestTwo(const std::string& pattern, Usable&& usable)
{
    std::size_t best = std::string::npos, next = std::string::npos;
    auto rank = [&](std::size_t k) { return Commonness(static_cast<unsigned char>(pattern[k])); };
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (!usable(k))
            continue;
        if (best == std::string::npos || rank(k) > rank(best)) {
            next = best;
            best = k;
        } else if (next == std::string::npos || rank(k) > rank(next)) {
            next = k;
        }
    }
    if (next == std::string::npos)
        next = best;
    return {std::min(best, next), std::max(best, next)};
}

#if defined(WANDLO_SCAN_AVX2)
// Whether the wide steps are taken; tests turn them off to reach the
// SSE2 steps on a processor that has AVX2.
inline bool& UseAvx2()
{
    static bool use = __builtin_cpu_supports("avx2");
    return use;
}

// The starts from i on in steps of 32 while 32 fit before `starts`: the
// first that passes both tests and `verify`, else npos with i left at the
// first start not looked at.
template <class Verify>
__attribute__((target("avx2"))) std::size_t ScanCandidatesAvx2(const char* text, std::size_t starts, std::size_t& i,
                                                               ByteTest first, ByteTest second, Verify& verify)
{
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(first.one));
    const __m256i a2 = _mm256_set1_epi8(static_cast<char>(first.other));
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(second.one));
    const __m256i b2 = _mm256_set1_epi8(static_cast<char>(second.other));
    for (; i + 32 <= starts; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + first.offset));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + second.offset));
        const __m256i hit = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a1), _mm256_cmpeq_epi8(x, a2)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(y, b1), _mm256_cmpeq_epi8(y, b2)));
        for (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit)); mask; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (verify(at))
                return at;
        }
    }
    return std::string::npos;
}
#endif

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
#if defined(WANDLO_SCAN_AVX2)
    if (UseAvx2()) {
        const std::size_t at = ScanCandidatesAvx2(text, starts, i, first, second, verify);
        if (at != std::string::npos)
            return at;
    }
#endif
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
