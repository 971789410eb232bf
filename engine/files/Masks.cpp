// The masks of the directory search, matched by the program itself where
// the system does not match them.
#include "engine/files/DirSearch.h"

#include "engine/base/CodePage.h"

namespace wandlo {
namespace {

// Bytes of the character at s[i]: a whole well-formed UTF-8 sequence, else one byte.
std::size_t CharLength(std::string_view s, std::size_t i)
{
    std::uint32_t cp = 0;
    const std::size_t len = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
    return len ? len : 1;
}

bool MatchesExactly(std::string_view mask, std::string_view name)
{
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && mask[m] == '?') {
            ++m;
            n += CharLength(name, n);
        } else if (m < mask.size() && mask[m] == name[n]) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            starName += CharLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

}  // namespace

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool MatchesMask(std::string_view mask, std::string_view name)
{
    if (MatchesExactly(mask, name))
        return true;
    const bool dotStar = mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*";
    return dotStar && MatchesExactly(mask.substr(0, mask.size() - 2), name);
}

}  // namespace wandlo
