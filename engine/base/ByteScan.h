// The candidate filter under every search of the run: a start i of a
// pattern of m bytes is looked at closely only when two of its bytes, at
// fixed offsets, are each one of two values. Sixteen starts are tested at a
// time with SSE2, which every x86-64 processor has, and 32 at a time with
// AVX2 where the processor has it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WANDLO_SCAN_AVX2 1
#endif

namespace wandlo {

// The first `m` bytes at `needle` in the `n` at `hay`, null for none: the
// C library's memmem where it has one (glibc's is linear), else the
// string search.
inline const char* FindBytes(const char* hay, std::size_t n, const char* needle, std::size_t m)
{
#if defined(__GLIBC__)
    return static_cast<const char*>(memmem(hay, n, needle, m));
#else
    const std::size_t at = std::string_view(hay, n).find(std::string_view(needle, m));
    return at == std::string_view::npos ? nullptr : hay + at;
#endif
}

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

// The starts that passed the filter, found ahead of the search that asked
// for them and kept for the searches after it on the same text: with dense
// matches a search per match would otherwise set up its scan afresh for a
// few hundred bytes. Every passing start in [from, to) is listed from
// `next` on. A search that starts in that range goes on from there; the
// text's bytes from its start on must be as they were.
struct KeptCandidates {
    // A scan ahead stops once it holds this many, or after kSpan bytes
    // with at least one: a lone search looks little further than it must.
    static constexpr std::size_t kEnough = 48, kSpan = 4096;
    const char* end = nullptr;  // the end of the text they belong to; none kept while null
    const char* from = nullptr;
    const char* to = nullptr;
    std::size_t next = 0, count = 0;
    const char* starts[kEnough + 64];  // room for two wide steps begun short of kEnough

    void Forget() { end = nullptr; }
    // Whether a scan ahead begun at `scanFrom` goes on at `at`.
    bool WantsMore(const char* scanFrom, const char* at, std::size_t found) const
    {
        return found < kEnough && (found == 0 || static_cast<std::size_t>(at - scanFrom) < kSpan);
    }
};

#if defined(WANDLO_SCAN_AVX2)
// Whether the wide steps are taken (with the bit instructions that every
// processor with AVX2 has as well); tests turn them off to reach the SSE2
// steps on a processor that has them.
inline bool& UseAvx2()
{
    static bool use =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    return use;
}

// The passing starts among the 32 from `at`, as bits.
__attribute__((target("avx2"))) inline std::uint32_t PassingAvx2(const char* at, ByteTest first, ByteTest second,
                                                                  __m256i a1, __m256i a2, __m256i b1, __m256i b2)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + first.offset));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second.offset));
    const __m256i hit = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a1), _mm256_cmpeq_epi8(x, a2)),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(y, b1), _mm256_cmpeq_epi8(y, b2)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

// Four at a time without a branch for each, the last few past the end
// into the room kept for that: dense candidates would mispredict the loop.
__attribute__((target("avx2,bmi,popcnt"))) inline void ListStarts(KeptCandidates& kept, std::size_t& found,
                                                                  const char* at, std::uint32_t mask)
{
    const auto n = static_cast<std::size_t>(__builtin_popcount(mask));
    const char** out = kept.starts + found;
    for (std::size_t k = 0; k < n; k += 4) {
        out[k] = at + _tzcnt_u32(mask);
        mask = _blsr_u32(mask);
        out[k + 1] = at + _tzcnt_u32(mask);
        mask = _blsr_u32(mask);
        out[k + 2] = at + _tzcnt_u32(mask);
        mask = _blsr_u32(mask);
        out[k + 3] = at + _tzcnt_u32(mask);
        mask = _blsr_u32(mask);
    }
    found += n;
}

// The starts from `at` on in steps of 32 while 32 fit before `stop` and
// more are wanted, each that passes both tests listed; the first start not
// looked at is returned. Two steps at a time while nothing passes.
__attribute__((target("avx2,bmi,popcnt"))) inline const char* ScanAheadAvx2(KeptCandidates& kept, const char* at,
                                                                 const char* stop, ByteTest first, ByteTest second)
{
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(first.one));
    const __m256i a2 = _mm256_set1_epi8(static_cast<char>(first.other));
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(second.one));
    const __m256i b2 = _mm256_set1_epi8(static_cast<char>(second.other));
    const char* const scanFrom = at;
    std::size_t found = kept.count;
    while (kept.WantsMore(scanFrom, at, found)) {
        if (stop - at >= 64) {
            const std::uint32_t low = PassingAvx2(at, first, second, a1, a2, b1, b2);
            const std::uint32_t high = PassingAvx2(at + 32, first, second, a1, a2, b1, b2);
            if ((low | high) != 0) {
                ListStarts(kept, found, at, low);
                ListStarts(kept, found, at + 32, high);
            }
            at += 64;
        } else if (stop - at >= 32) {
            ListStarts(kept, found, at, PassingAvx2(at, first, second, a1, a2, b1, b2));
            at += 32;
        } else {
            break;
        }
    }
    kept.count = found;
    return at;
}
#endif

// The same in steps of 16 with SSE2, then one by one to `stop`.
inline const char* ScanAheadNarrow(KeptCandidates& kept, const char* at, const char* stop, const char* scanFrom,
                                   ByteTest first, ByteTest second)
{
    std::size_t found = kept.count;
#if defined(__SSE2__)
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(first.one));
    const __m128i a2 = _mm_set1_epi8(static_cast<char>(first.other));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(second.one));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(second.other));
    for (; stop - at >= 16 && kept.WantsMore(scanFrom, at, found); at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first.offset));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second.offset));
        const __m128i hitX = _mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2));
        const __m128i hitY = _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hitX, hitY))); mask; mask &= mask - 1)
            kept.starts[found++] = at + __builtin_ctz(mask);
    }
#endif
    for (; at < stop && kept.WantsMore(scanFrom, at, found); ++at)
        if (first.Passes(at) && second.Passes(at))
            kept.starts[found++] = at;
    kept.count = found;
    return at;
}

// A fresh list of the passing starts from kept.to on, up to `stop`. Kept
// out of line: inlined, its set-up would be paid on every search.
[[gnu::noinline]] inline void ScanAhead(KeptCandidates& kept, const char* stop, ByteTest first, ByteTest second)
{
    const char* const scanFrom = kept.to;
    const char* at = scanFrom;
    kept.next = kept.count = 0;
#if defined(WANDLO_SCAN_AVX2)
    if (UseAvx2())
        at = ScanAheadAvx2(kept, at, stop, first, second);
#endif
    kept.to = ScanAheadNarrow(kept, at, stop, scanFrom, first, second);
}

// The first start i (0 <= i <= size - m) that passes both tests and
// `verify(i)`; std::string::npos when there is none. Offsets are below m.
// `kept` carries the candidates from one search to the next (see above).
template <class Verify>
std::size_t ScanCandidates(const char* text, std::size_t size, std::size_t m, ByteTest first, ByteTest second,
                           Verify&& verify, KeptCandidates& kept)
{
    if (m == 0 || m > size)
        return std::string::npos;
    const char* const end = text + size;
    const char* const stop = end - m + 1;  // past the last start
    if (kept.end != end || text < kept.from || text > kept.to) {
        kept.end = end;
        kept.from = kept.to = text;
        kept.next = kept.count = 0;
    }
    for (;;) {
        const std::size_t count = kept.count;
        for (std::size_t next = kept.next; next < count;) {
            const char* at = kept.starts[next++];
            if (at < text)
                continue;
            const auto offset = static_cast<std::size_t>(at - text);
            // verify may read before `at` as far as the text's start, so a
            // later search from `at` or before it starts afresh
            if (verify(offset)) {
                kept.next = next;
                kept.from = at + 1;
                return offset;
            }
        }
        kept.next = count;
        kept.from = kept.to;
        if (kept.to >= stop)
            return std::string::npos;
        ScanAhead(kept, stop, first, second);
    }
}

}  // namespace wandlo
