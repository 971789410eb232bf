#include "engine/PatternSearch.h"

#include "engine/ByteScan.h"

#include <cstring>

namespace wandlo {
namespace {

// The filter on the pattern's two rarest bytes, each as it stands.
std::pair<ByteTest, ByteTest> ExactTests(const std::string& pattern)
{
    const auto [rarest, next] = RarestTwo(pattern, [](std::size_t) { return true; });
    auto test = [&](std::size_t offset) {
        const auto c = static_cast<unsigned char>(pattern[offset]);
        return ByteTest{offset, c, c};
    };
    return {test(rarest), test(next)};
}

}  // namespace

PatternSearch::PatternSearch(std::string pattern) : pattern_(std::move(pattern)), codePage_(ActiveCodePage())
{
    if (!pattern_.empty())
        exact_ = ExactTests(pattern_);
}

std::size_t PatternSearch::Find(std::string_view text, bool caseSensitive)
{
    const std::size_t m = pattern_.size();
    if (m == 0 || m > text.size())
        return std::string::npos;
    if (caseSensitive)
        return ScanCandidates(text.data(), text.size(), m, exact_.first, exact_.second, [&](std::size_t at) {
            return m <= 2 || std::memcmp(text.data() + at, pattern_.data(), m) == 0;
        });
    if (!lowered_)
        lowered_ = codePage_.PrepareLowered(pattern_);
    return codePage_.FindLowered(*lowered_, text);
}

}  // namespace wandlo
