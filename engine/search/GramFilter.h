// Which old lines can occur in a text at all, found in one pass for many
// pairs at once: a bit for every 4-byte piece of the text, hashed. A
// pattern is searched only when every one of its pieces has its bit set.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace wandlo {

class GramFilter {
public:
    explicit GramFilter(std::string_view text);
    // Marks the pieces of `bytes` as present, as after an insert.
    void Add(std::string_view bytes);
    // False only when the pattern occurs nowhere in what was added, with or
    // without letter case, in any code page. Patterns under 4 bytes: true.
    bool MayHold(std::string_view pattern) const;

private:
    unsigned bits_;  // the table has 2^bits_ bits, sized by the first text
    std::vector<std::uint64_t> words_;
};

}  // namespace wandlo
