#include "engine/LineModel.h"

#include <algorithm>
#include <cstring>

namespace wandlo {
namespace {

// True when every CR is followed by an LF and every LF follows a CR.
bool HasOnlyCrLf(std::string_view s)
{
    const auto crs = std::count(s.begin(), s.end(), '\r');
    std::ptrdiff_t pairs = 0;
    const char* p = s.data();
    const char* end = p + s.size();
    while (const void* hit = std::memchr(p, '\n', end - p)) {
        const char* lf = static_cast<const char*>(hit);
        if (lf == s.data() || lf[-1] != '\r')
            return false;
        ++pairs;
        p = lf + 1;
    }
    return crs == pairs;
}

bool EndsWithLineEnd(std::string_view s) { return !s.empty() && (s.back() == '\n' || s.back() == '\r'); }

}  // namespace

std::vector<std::string> SplitLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.emplace_back(bytes.substr(start));
    return lines;
}

std::string NormaliseLineEnds(std::string bytes)
{
    if (HasOnlyCrLf(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16 + 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string WorkingText(std::string bytes)
{
    const bool needsEnd = !bytes.empty() && !EndsWithLineEnd(bytes);
    std::string text = NormaliseLineEnds(std::move(bytes));
    if (needsEnd)
        text += "\r\n";
    return text;
}

std::string_view UpToFirstNul(std::string_view bytes)
{
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    return nul ? bytes.substr(0, static_cast<const char*>(nul) - bytes.data()) : bytes;
}

}  // namespace wandlo
