// The tests' reference run: the whole run on one thread, each file written
// before the next is loaded, and the pattern search as the rules state it.
#pragma once

#include "engine/run/Substitution.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wandlo {

// RunSubstitution whose step for each file is SubstituteFile with
// `settings` (in a dry run, with the file's earlier passes).
bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const RunSettings& settings = {});

// 1-based position of the first match, 0 for none; without the case flag
// letter case is ignored as the active code page lowers it.
std::size_t FindPattern(std::string_view pattern, std::string_view text, bool caseSensitive);

}  // namespace wandlo
