#include "engine/CodePage.h"

#include "engine/ByteScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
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

unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Windows-1252 bytes 80..9F; the five unassigned ones map to C1 controls as
// Windows does.
constexpr std::uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t CodePointOf1252(unsigned char b) { return b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b; }

int ByteOf1252(std::uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (k1252High[i] == cp)
            return 0x80 + i;
    return -1;
}

class Windows1252 final : public CodePage {
public:
    Windows1252()
    {
        for (int c = 0; c < 256; ++c)
            table_[c] = AsciiLower(static_cast<unsigned char>(c));
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7)
                table_[c] = static_cast<unsigned char>(c + 0x20);
        table_[0x8A] = 0x9A;
        table_[0x8C] = 0x9C;
        table_[0x8E] = 0x9E;
        table_[0x9F] = 0xFF;
        for (int c = 0; c < 256; ++c)
            upper_[c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 256; ++c)
            if (table_[c] != c)
                upper_[table_[c]] = static_cast<unsigned char>(c);
    }
    CodePageId Id() const override { return CodePageId::Windows1252; }
    // One byte is one character, so the table decides each byte alone; a
    // lowered byte stems from itself or from its one upper-case partner.
    std::size_t FindLowered(std::string_view lowPattern, std::string_view text) const override
    {
        const std::size_t m = lowPattern.size();
        auto test = [&](std::size_t offset) {
            const auto c = static_cast<unsigned char>(lowPattern[offset]);
            return ByteTest{offset, c, upper_[c]};
        };
        if (m == 0)
            return std::string::npos;
        return ScanCandidates(text.data(), text.size(), m, test(0), test(m - 1), [&](std::size_t at) {
            for (std::size_t k = 0; k < m; ++k)
                if (table_[static_cast<unsigned char>(text[at + k])] != static_cast<unsigned char>(lowPattern[k]))
                    return false;
            return true;
        });
    }
    void ToLower(char* data, std::size_t size) const override
    {
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(table_[static_cast<unsigned char>(data[i])]);
    }
    std::string FromUtf8(std::string_view utf8) const override
    {
        std::string out;
        out.reserve(utf8.size());
        const auto* data = reinterpret_cast<const unsigned char*>(utf8.data());
        for (std::size_t i = 0; i < utf8.size();) {
            std::uint32_t cp = 0;
            const std::size_t len = Utf8SequenceLength(data + i, utf8.size() - i, cp);
            const int byte = len ? ByteOf1252(cp) : -1;
            out += byte < 0 ? '?' : static_cast<char>(byte);
            i += len ? len : 1;
        }
        return out;
    }
    std::string ToUtf8(std::string_view bytes) const override
    {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes)
            AppendUtf8(out, CodePointOf1252(static_cast<unsigned char>(c)));
        return out;
    }

private:
    std::array<unsigned char, 256> table_{};
    std::array<unsigned char, 256> upper_{};  // the upper-case partner of a lower-case byte, else itself
};

// Runs of code points that lower-case by one delta: every step-th code point
// from first to last. Only mappings that keep the UTF-8 length are listed;
// engine/Utf8LowerRuns.inc is made by tools/make-lower-table.py.
struct LowerRun {
    std::uint32_t first, last, step;
    std::int32_t delta;
};
constexpr LowerRun kLowerRuns[] = {
    // Unicode 14.0.0, 1382 mappings in 157 runs.
#include "engine/Utf8LowerRuns.inc"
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
    std::size_t FindLowered(std::string_view lowPattern, std::string_view text) const override
    {
        const std::size_t m = lowPattern.size();
        std::size_t firstAscii = std::string::npos, lastAscii = 0;
        for (std::size_t k = 0; k < m; ++k)
            if (static_cast<unsigned char>(lowPattern[k]) < 0x80) {
                firstAscii = std::min(firstAscii, k);
                lastAscii = k;
            }
        if (firstAscii == std::string::npos)
            return FindInLoweredBlocks(lowPattern, text);
        auto test = [&](std::size_t offset) {
            const auto c = static_cast<unsigned char>(lowPattern[offset]);
            return ByteTest{offset, c, static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c)};
        };
        return ScanCandidates(text.data(), text.size(), m, test(firstAscii), test(lastAscii),
                              [&](std::size_t at) { return LoweredMatchAt(lowPattern, text, at); });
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

    std::size_t FindInLoweredBlocks(std::string_view lowPattern, std::string_view text) const
    {
        constexpr std::size_t kBlock = 1 << 16;
        const std::size_t m = lowPattern.size();
        std::string& block = Scratch();
        for (std::size_t start = 0; m != 0 && start + m <= text.size(); start += kBlock) {
            const std::size_t from = start >= 3 ? start - 3 : 0;
            const std::size_t searched = std::min(text.size(), start + kBlock - 1 + m);
            const std::size_t to = std::min(text.size(), searched + 3);
            block.assign(text.data() + from, to - from);
            ToLower(block.data(), block.size());
            const char* hay = block.data() + (start - from);
            if (const void* hit = memmem(hay, searched - start, lowPattern.data(), m))
                return start + static_cast<std::size_t>(static_cast<const char*>(hit) - hay);
        }
        return std::string::npos;
    }

    static std::string& Scratch()
    {
        thread_local std::string scratch;
        return scratch;
    }
};

std::string Lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<CodePageId> CodePageOfCodeset(std::string_view codeset)
{
    const std::string name = Lowered(codeset);
    if (name == "cp1252" || name == "windows-1252")
        return CodePageId::Windows1252;
    for (const char* latin : {"iso-8859-1", "iso8859-1", "iso-8859-15", "iso8859-15"})
        if (name == latin)
            return CodePageId::Windows1252;
    return std::nullopt;
}

std::optional<CodePageId>& ChosenCodePage()
{
    static std::optional<CodePageId> chosen;
    return chosen;
}

}  // namespace

const CodePage& CodePageFor(CodePageId id)
{
    static const Utf8 utf8;
    static const Windows1252 cp1252;
    if (id == CodePageId::Windows1252)
        return cp1252;
    return utf8;
}

std::optional<CodePageId> ParseCodePageName(std::string_view name)
{
    const std::string n = Lowered(name);
    if (n == "utf-8" || n == "utf8")
        return CodePageId::Utf8;
    // Latin-1 is taken as Windows-1252, as browsers do: 1252 is Latin-1 with
    // letters where Latin-1 has control codes.
    for (const char* w : {"1252", "cp1252", "windows-1252", "latin1", "iso-8859-1", "iso8859-1"})
        if (n == w)
            return CodePageId::Windows1252;
    return std::nullopt;
}

std::string LocaleCodeset()
{
    std::string codeset;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    return codeset;
}

CodePageId CodePageFromEnvironment()
{
    if (const char* env = std::getenv("WANDLO_CODEPAGE"))
        if (auto id = ParseCodePageName(env))
            return *id;
    return CodePageOfCodeset(LocaleCodeset()).value_or(CodePageId::Utf8);
}

const CodePage& ActiveCodePage()
{
    auto& chosen = ChosenCodePage();
    if (!chosen)
        chosen = CodePageFromEnvironment();
    return CodePageFor(*chosen);
}

void SetActiveCodePage(CodePageId id) { ChosenCodePage() = id; }

}  // namespace wandlo
