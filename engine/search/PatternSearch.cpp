#include "engine/search/PatternSearch.h"

#include <cstdint>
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

// The first and the last word of n bytes of each, which overlap where n is
// short of two words: a pattern up to 16 bytes is compared in at most two
// steps, without a library call.
template <class Word>
bool SameWords(const char* a, const char* b, std::size_t n)
{
    Word a1, a2, b1, b2;
    std::memcpy(&a1, a, sizeof a1);
    std::memcpy(&b1, b, sizeof b1);
    std::memcpy(&a2, a + n - sizeof a2, sizeof a2);
    std::memcpy(&b2, b + n - sizeof b2, sizeof b2);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

bool SameBytes(const char* a, const char* b, std::size_t n)
{
    if (n > 16)
        return std::memcmp(a, b, n) == 0;
    if (n >= 8)
        return SameWords<std::uint64_t>(a, b, n);
    if (n >= 4)
        return SameWords<std::uint32_t>(a, b, n);
    if (n >= 2)
        return SameWords<std::uint16_t>(a, b, n);
    return n == 0 || *a == *b;
}

}  // namespace

PatternSearch::PatternSearch(std::string pattern, const CodePage& codePage)
    : pattern_(std::move(pattern)), codePage_(codePage)
{
    if (!pattern_.empty())
        exact_ = ExactTests(pattern_);
}

std::size_t PatternSearch::Find(std::string_view text, bool caseSensitive)
{
    const std::size_t m = pattern_.size();
    if (m == 0 || m > text.size())
        return std::string::npos;
    if (caseSensitive != keptCaseSensitive_) {
        kept_.Forget();  // the other mode's filter passes other starts
        keptCaseSensitive_ = caseSensitive;
    }
    if (caseSensitive)
        return ScanCandidates(
            text.data(), text.size(), m, exact_.first, exact_.second,
            [&](std::size_t at) { return m <= 2 || SameBytes(text.data() + at, pattern_.data(), m); }, kept_.candidates);
    if (!lowered_)
        lowered_ = codePage_.PrepareLowered(pattern_);
    return codePage_.FindLowered(*lowered_, text, kept_);
}

}  // namespace wandlo
