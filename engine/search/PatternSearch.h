// One old line prepared for the many searches of its pair: what each case
// mode needs is set up once, at the first search in that mode, so the case
// flag may still change between any two searches.
#pragma once

#include "engine/base/ByteScan.h"
#include "engine/base/CodePage.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wandlo {

class PatternSearch {
public:
    // Ignoring case it lowers as `codePage` does.
    PatternSearch(std::string pattern, const CodePage& codePage);
    std::size_t Length() const { return pattern_.size(); }
    // Offset of the first match in `text`, taken as a text of its own;
    // std::string::npos for none, as for an empty pattern. A search that
    // ends where the one before ended and starts at or after its start,
    // in the same case mode, goes on with what that one found ahead: the
    // bytes from its start on must not have changed in between.
    std::size_t Find(std::string_view text, bool caseSensitive);

private:
    std::string pattern_;
    const CodePage& codePage_;
    std::pair<ByteTest, ByteTest> exact_{};  // the filter matching case
    std::optional<LoweredPattern> lowered_;
    KeptSearch kept_;  // found ahead in the mode of the last search
    bool keptCaseSensitive_ = false;
};

}  // namespace wandlo
