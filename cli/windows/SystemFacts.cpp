#include "cli/SystemFacts.h"

#include "engine/base/CodePage.h"
#include "engine/platform/WideNames.h"

#include <cstdint>
#include <string_view>
#include <windows.h>

namespace wandlo::cli {
namespace {

// The character of `text` at `at` as a number, and `at` moved past it: a
// byte under 1252, a code point under UTF-8 (a lone byte where no whole
// sequence stands).
std::uint32_t TakeCharacter(std::string_view text, std::size_t& at)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cp = data[at];
    std::size_t length = 1;
    if (ActiveCodePage().Id() == CodePageId::Utf8 && cp >= 0x80) {
        std::uint32_t decoded = 0;
        if (const std::size_t whole = Utf8SequenceLength(data + at, text.size() - at, decoded); whole > 0) {
            cp = decoded;
            length = whole;
        }
    }
    at += length;
    return cp;
}

// Where the bracket expression at glob[at] (its "[") ends, after its "]";
// npos when it has no "]" and the "[" stands for itself. A "]" right
// after the "[" or its "!" or "^" is one of its characters.
std::size_t BracketEnd(std::string_view glob, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^'))
        ++i;
    if (i < glob.size() && glob[i] == ']')
        ++i;
    const std::size_t close = glob.find(']', i);
    return close == std::string_view::npos ? close : close + 1;
}

bool InBracket(std::string_view bracket, std::uint32_t c)
{
    std::size_t i = 1;
    const bool negated = bracket[i] == '!' || bracket[i] == '^';
    if (negated)
        ++i;
    bool found = false;
    const std::size_t end = bracket.size() - 1;
    while (i < end) {
        const std::uint32_t low = TakeCharacter(bracket, i);
        std::uint32_t high = low;
        if (i + 1 < end && bracket[i] == '-') {
            ++i;
            high = TakeCharacter(bracket, i);
        }
        found = found || (low <= c && c <= high);
    }
    return found != negated;
}

// One step of the glob at `g` against the name at `n`, both moved past it
// when it matches; "*" is the caller's.
bool StepMatches(std::string_view glob, std::size_t& g, std::string_view name, std::size_t& n)
{
    if (glob[g] == '?') {
        ++g;
        TakeCharacter(name, n);
        return true;
    }
    if (glob[g] == '[') {
        if (const std::size_t end = BracketEnd(glob, g); end != std::string_view::npos) {
            const bool in = InBracket(glob.substr(g, end - g), TakeCharacter(name, n));
            g = end;
            return in;
        }
    }
    return TakeCharacter(glob, g) == TakeCharacter(name, n);
}

bool GlobMatches(std::string_view glob, std::string_view name)
{
    std::size_t g = 0, n = 0;
    std::size_t starGlob = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob[g] == '*') {
            starGlob = ++g;
            starName = n;
            continue;
        }
        std::size_t nextGlob = g, nextName = n;
        if (g < glob.size() && StepMatches(glob, nextGlob, name, nextName)) {
            g = nextGlob;
            n = nextName;
            continue;
        }
        if (starGlob == std::string_view::npos)
            return false;
        // The last "*" takes one character more.
        TakeCharacter(name, starName);
        g = starGlob;
        n = starName;
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

std::string Lowered(std::string text)
{
    ActiveCodePage().ToLower(text.data(), text.size());
    return text;
}

DWORD AttributesOf(const std::string& path)
{
    try {
        return ::GetFileAttributesW(SystemPath(path).c_str());
    } catch (...) {
        return INVALID_FILE_ATTRIBUTES;  // bytes that name no file
    }
}

}  // namespace

bool MatchesNameGlob(const std::string& glob, const std::string& name)
{
    return GlobMatches(Lowered(glob), Lowered(name));
}

bool IsThereButNoFile(const std::string& path)
{
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string LocalTimeText(std::time_t time)
{
    std::tm local{};
    char buffer[32];
    ::localtime_s(&local, &time);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string FullPath(const std::string& path)
{
    if (AttributesOf(path) == INVALID_FILE_ATTRIBUTES)
        return path;
    const std::wstring wide = WideOf(path);
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    bool lossless = false;
    std::string bytes = BytesOf(full, &lossless);
    return lossless ? bytes : path;
}

// The C runtime's heap has no threshold to set.
void KeepFreedMemory() {}

}  // namespace wandlo::cli
