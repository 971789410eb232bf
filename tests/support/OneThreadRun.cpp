/*
 * Drives the engine's run loop with a step that finishes each file before the next, and turns the
 * engine's search result into a one-based position.
 */
#include "support/OneThreadRun.h"

#include "engine/run/EarlierPasses.h"
#include "engine/search/PatternSearch.h"

#include <string>

namespace wandlo {

bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const RunSettings& settings)
{
    // Lives for the whole run, as the step below counts into it for file after file. When files
    // are written it is not asked, and 0 is passed.
    EarlierVisits visits;
    return RunSubstitution(list, pairs, hooks, total, [&](const std::string& path) {
        SubstituteFile(path, pairs, hooks, total, settings, settings.writeFiles ? 0 : visits.Count(path));
    });
}

std::size_t FindPattern(std::string_view pattern, std::string_view text, bool caseSensitive)
{
    const std::size_t at = PatternSearch(std::string(pattern), ActiveCodePage()).Find(text, caseSensitive);
    return at == std::string::npos ? 0 : at + 1;
}

}  // namespace wandlo
