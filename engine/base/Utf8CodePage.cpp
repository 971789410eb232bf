// The UTF-8 code page: its sequences, and lowering that keeps each
// sequence's length so offsets in the lowered text hold in the original.
#include "engine/base/Utf8CodePage.h"

#include "engine/base/ByteScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace wandlo {

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t Utf8SequenceLength(const unsigned char* data, std::size_t avail, std::uint32_t& cp)
{
    const unsigned char b = data[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    std::uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (len > avail)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if (!IsContinuation(data[i]))
            return 0;
        cp = (cp << 6) | (data[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return len;
}

namespace {

// Runs of code points that lower-case by one delta: every step-th code point
// from first to last. Only mappings that keep the UTF-8 length are listed;
// engine/base/Utf8LowerRuns.inc is made by tools/make-lower-table.py.
struct LowerRun {
    std::uint32_t first, last, step;
    std::int32_t delta;
};
constexpr LowerRun kLowerRuns[] = {
    // Unicode 14.0.0, 1382 mappings in 157 runs.
#include "engine/base/Utf8LowerRuns.inc"
};

std::uint32_t LowerCodePoint(std::uint32_t cp)
{
    const LowerRun* end = std::end(kLowerRuns);
    const LowerRun* run = std::upper_bound(std::begin(kLowerRuns), end, cp,
        [](std::uint32_t value, const LowerRun& r) { return value < r.first; });
    if (run == std::begin(kLowerRuns))
        return cp;
    --run;
    if (cp > run->last || (cp - run->first) % run->step != 0)
        return cp;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

void EncodeSameLength(std::uint32_t cp, unsigned char* out, std::size_t len)
{
    for (std::size_t i = len - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[0] = static_cast<unsigned char>(kLead[len] | cp);
}

class Utf8 final : public CodePage {
public:
    CodePageId Id() const override { return CodePageId::Utf8; }

    // Lowering keeps ASCII bytes ASCII and every other byte non-ASCII, so
    // the pattern's ASCII bytes, in either case, filter the candidates; a
    // pattern without one is searched in lowered blocks of the text.
    LoweredPattern PrepareLowered(std::string_view pattern) const override
    {
        static const UpperTable asciiUpper = [] {
            UpperTable upper{};
            for (std::size_t c = 0; c < upper.size(); ++c)
                upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            return upper;
        }();
        std::string low(pattern);
        ToLower(low.data(), low.size());
        return FilterOnRarestBytes(std::move(low), asciiUpper, 0x80);
    }
    std::size_t FindLowered(const LoweredPattern& pattern, std::string_view text, KeptSearch& kept) const override
    {
        const std::string& low = pattern.low;
        if (!pattern.filtered)
            return FindInLoweredBlocks(low, text, kept.lowered);
        return ScanCandidates(text.data(), text.size(), low.size(), pattern.first, pattern.second,
                              [&](std::size_t at) { return LoweredMatchAt(low, text, at); }, kept.candidates);
    }
    void ToLower(char* text, std::size_t size) const override
    {
        auto* data = reinterpret_cast<unsigned char*>(text);
        std::size_t i = 0;
        while (i < size) {
            if (data[i] < 0x80) {
                data[i] = AsciiLower(data[i]);
                ++i;
                continue;
            }
            std::uint32_t cp = 0;
            const std::size_t len = Utf8SequenceLength(data + i, size - i, cp);
            if (len == 0) {
                ++i;  // an invalid byte stays as it is
                continue;
            }
            const std::uint32_t low = LowerCodePoint(cp);
            if (low != cp)
                EncodeSameLength(low, data + i, len);
            i += len;
        }
    }
    std::string FromUtf8(std::string_view utf8) const override { return std::string(utf8); }
    std::string ToUtf8(std::string_view bytes) const override { return std::string(bytes); }

private:
    // How the text lowered from its start reads at `at`. Lowering from 3
    // bytes before `at` reads the same from `at` on: a sequence begun
    // earlier ends by then, and its tail bytes, taken alone, are left as
    // they are in both. A sequence that starts in the window ends at most
    // 3 bytes behind it.
    bool LoweredMatchAt(std::string_view lowPattern, std::string_view text, std::size_t at) const
    {
        const std::size_t m = lowPattern.size();
        bool plain = true;  // ASCII wherever the pattern is not
        for (std::size_t k = 0; k < m && plain; ++k) {
            const auto t = static_cast<unsigned char>(text[at + k]);
            const auto p = static_cast<unsigned char>(lowPattern[k]);
            if (p < 0x80 ? AsciiLower(t) != p : t < 0x80)
                return false;
            plain = p < 0x80;
        }
        if (plain)
            return true;
        const std::size_t from = at >= 3 ? at - 3 : 0;
        const std::size_t to = std::min(text.size(), at + m + 3);
        std::string& window = Scratch();
        window.assign(text.data() + from, to - from);
        ToLower(window.data(), window.size());
        return std::memcmp(window.data() + (at - from), lowPattern.data(), m) == 0;
    }

    // The first three starts read otherwise where the text starts than in a
    // block lowered from before them: each is looked at alone. The starts
    // behind them are searched in lowered blocks, which the searches after
    // this one go on with.
    std::size_t FindInLoweredBlocks(std::string_view lowPattern, std::string_view text,
                                    KeptSearch::LoweredBlock& kept) const
    {
        const std::size_t m = lowPattern.size();
        for (std::size_t at = 0; at < 3 && at + m <= text.size(); ++at)
            if (LoweredMatchAt(lowPattern, text, at))
                return at;
        if (m == 0 || text.size() < 3 + m)
            return std::string::npos;
        const char* const end = text.data() + text.size();
        for (const char* start = text.data() + 3;;) {
            if (kept.end != end || start < kept.start || start + m > kept.searched)
                LowerBlock(kept, start, end, m);
            const char* hay = kept.bytes.data() + 3 + (start - kept.start);
            const auto length = static_cast<std::size_t>(kept.searched - start);
            if (const char* hit = FindBytes(hay, length, lowPattern.data(), m))
                return static_cast<std::size_t>(hit - hay + (start - text.data()));
            if (kept.searched == end)
                return std::string::npos;
            start = kept.searched - m + 1;
        }
    }

    // The starts from `start` on, a block of them, lowered from 3 bytes
    // before (see LoweredMatchAt) to 3 bytes past the last byte searched.
    void LowerBlock(KeptSearch::LoweredBlock& kept, const char* start, const char* end, std::size_t m) const
    {
        constexpr std::size_t kBlock = 1 << 16;
        kept.end = end;
        kept.start = start;
        kept.searched = start + std::min<std::size_t>(static_cast<std::size_t>(end - start), kBlock - 1 + m);
        const char* to = kept.searched + std::min<std::size_t>(3, static_cast<std::size_t>(end - kept.searched));
        kept.bytes.assign(start - 3, to);
        ToLower(kept.bytes.data(), kept.bytes.size());
    }

    static std::string& Scratch()
    {
        thread_local std::string scratch;
        return scratch;
    }
};

}  // namespace

const CodePage& Utf8CodePage()
{
    static const Utf8 utf8;
    return utf8;
}

}  // namespace wandlo
