/*
 * Implements Windows-1252 in full and keeps the choice of the active code page. A search takes two
 * steps: PrepareLowered lowers the pattern once and picks the bytes to filter on, then FindLowered
 * checks each candidate against the text through the lowering table. The choice is one atomic id
 * shared by all threads, which ActiveCodePage turns into one of two objects that live as long as
 * the program. The first get or set of that id consults the environment, then the locale.
 */
#include "engine/base/CodePage.h"

#include "engine/base/ByteScan.h"
#include "engine/base/Utf8CodePage.h"

#include <atomic>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace wandlo {

namespace {

// Windows-1252 bytes 80..9F; the five unassigned ones map to C1 controls as
// Windows does.
constexpr std::uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint32_t CodePointOf1252(unsigned char b) { return b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b; }

// The reverse of CodePointOf1252, -1 for a code point without a byte. U+20AC is found at index 0
// and gives 0x80, while U+0080 stands in no slot and gives -1.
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
        // Capitals lie 0x20 below their small letters here, as 0xC4 and 0xE4. The multiplication
        // sign 0xD7 is left out, or it would match the division sign 0xF7.
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7)
                table_[c] = static_cast<unsigned char>(c + 0x20);
        table_[0x8A] = 0x9A;
        table_[0x8C] = 0x9C;
        table_[0x8E] = 0x9E;
        table_[0x9F] = 0xFF;
        // Each byte is first its own partner, then the small letters get their capital:
        // upper_[0xE4] becomes 0xC4, while 0xDF, which no other byte lowers to, keeps itself. This
        // needs table_ finished.
        for (int c = 0; c < 256; ++c)
            upper_[c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 256; ++c)
            if (table_[c] != c)
                upper_[table_[c]] = static_cast<unsigned char>(c);
    }
    CodePageId Id() const override { return CodePageId::Windows1252; }
    // One byte is one character, so the table decides each byte alone; a
    // lowered byte stems from itself or from its one upper-case partner.
    LoweredPattern PrepareLowered(std::string_view pattern) const override
    {
        std::string low(pattern);
        ToLower(low.data(), low.size());
        return FilterOnRarestBytes(std::move(low), upper_, 256);
    }
    std::size_t FindLowered(const LoweredPattern& pattern, std::string_view text, KeptSearch& kept) const override
    {
        const std::string& low = pattern.low;
        const std::size_t m = low.size();
        // An empty pattern has no filter bytes, so it must not reach the scan.
        if (m == 0)
            return std::string::npos;
        return ScanCandidates(text.data(), text.size(), m, pattern.first, pattern.second, [&](std::size_t at) {
            for (std::size_t k = 0; k < m; ++k)
                if (table_[static_cast<unsigned char>(text[at + k])] != static_cast<unsigned char>(low[k]))
                    return false;
            return true;
        }, kept.candidates);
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
        // A valid sequence gives one byte, so the reserve suffices. Where none is valid, one "?"
        // stands for a single byte: a text cut off after E2 82 ends in two of them.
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
    UpperTable upper_{};
};


// Lowers ASCII only and without the active code page: the names are compared while that is still
// being chosen, and asking for it here would re-enter the initialisation in ChosenCodePage.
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

// Chosen from the environment at the first look, by whichever thread looks
// first; later set only before a run starts (a command-line option, tests).
std::atomic<CodePageId>& ChosenCodePage()
{
    static std::atomic<CodePageId> chosen{CodePageFromEnvironment()};
    return chosen;
}

}  // namespace

// Only bytes below `limit` may serve as filter: UTF-8 passes 0x80 to keep to ASCII, Windows-1252
// passes 256 to admit every byte. If none qualifies, `filtered` stays false. The tests hold
// offsets, not pointers, so the result can be moved freely.
LoweredPattern FilterOnRarestBytes(std::string low, const UpperTable& upper, unsigned limit)
{
    LoweredPattern p{std::move(low)};
    auto test = [&](std::size_t offset) {
        const auto c = static_cast<unsigned char>(p.low[offset]);
        return ByteTest{offset, c, upper[c]};
    };
    const auto [rarest, next] =
        RarestTwo(p.low, [&](std::size_t k) { return static_cast<unsigned char>(p.low[k]) < limit; });
    if (rarest != std::string::npos) {
        p.filtered = true;
        p.first = test(rarest);
        p.second = test(next);
    }
    return p;
}

const CodePage& CodePageFor(CodePageId id)
{
    static const Windows1252 cp1252;
    if (id == CodePageId::Windows1252)
        return cp1252;
    return Utf8CodePage();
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

CodePageId CodePageFromEnvironment()
{
    if (const char* env = std::getenv("WANDLO_CODEPAGE"))
        if (auto id = ParseCodePageName(env))
            return *id;
    return LocaleCodePage();
}

CodePageId LocaleCodePage() { return CodePageOfCodeset(LocaleCodeset()).value_or(CodePageId::Utf8); }

const CodePage& ActiveCodePage()
{
    // Relaxed order is enough, as only the id passes between threads; the objects are guarded by
    // their own static initialisation.
    return CodePageFor(ChosenCodePage().load(std::memory_order_relaxed));
}

void SetActiveCodePage(CodePageId id) { ChosenCodePage().store(id, std::memory_order_relaxed); }

}  // namespace wandlo
