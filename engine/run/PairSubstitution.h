// One pair over the working text: every match of its old line, left to
// right and never overlapping, becomes its new line, with the hooks told of
// each substitution as it happens.
#pragma once

#include "engine/base/CodePage.h"
#include "engine/search/GramFilter.h"
#include "engine/run/Substitution.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wandlo {

// What the pairs of one text share: the buffer for the next result, which
// holds the buffer of the text a pair replaced, so pairs after the first
// take no fresh pages; and, for many pairs, the filter of what can occur.
struct PairWork {
    explicit PairWork(const CodePage& lowering) : codePage(lowering) {}
    const CodePage& codePage;  // the searches ignoring case lower as it does
    std::string spare;
    std::optional<GramFilter> filter;
};

// Thrown when an empty new line would leave a lone CR right before an LF:
// the two line ends would become one CR LF, and the text would lose a line.
// A working text has no lone CR; a file that keeps its own line ends may.
struct LineEndsJoined {};

// SubstituteText over the text of the file `path`, which a LineEndsJoined
// refuses with its name.
bool SubstituteFileText(const std::string& path, std::string& text, PairSource& pairs, RunHooks& hooks,
                        std::uint32_t& total, const CodePage& codePage);

// True when it stopped on a cancel request; the text then holds the
// substitutions made so far and the untouched rest. After a failure (no
// memory) the text may be part new, part old: the caller drops it.
bool SubstitutePair(std::string& text, PairWork& work, std::size_t i, PairSource& pairs, RunHooks& hooks,
                    std::uint32_t& total);

}  // namespace wandlo
