#include "engine/PatternSearch.h"

#include "engine/ByteScan.h"

#include <cstring>

namespace wandlo {
namespace {

// An SSE2 filter on the first and last byte, then a compare of the bytes
// between them.
std::size_t FindExact(std::string_view pattern, std::string_view text)
{
    const std::size_t m = pattern.size();
    auto test = [&](std::size_t offset) {
        const auto c = static_cast<unsigned char>(pattern[offset]);
        return ByteTest{offset, c, c};
    };
    return ScanCandidates(text.data(), text.size(), m, test(0), test(m - 1), [&](std::size_t at) {
        return m <= 2 || std::memcmp(text.data() + at + 1, pattern.data() + 1, m - 2) == 0;
    });
}

}  // namespace

std::size_t PatternSearch::Find(std::string_view text, bool caseSensitive)
{
    if (pattern_.empty() || pattern_.size() > text.size())
        return std::string::npos;
    if (caseSensitive)
        return FindExact(pattern_, text);
    if (!lowered_)
        lowered_ = codePage_.PrepareLowered(pattern_);
    return codePage_.FindLowered(*lowered_, text);
}

}  // namespace wandlo
