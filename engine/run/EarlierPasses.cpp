#include "engine/run/EarlierPasses.h"

#include "engine/text/LineModel.h"

#include <cstring>

namespace wandlo {

unsigned EarlierVisits::Count(const std::string& path)
{
    const std::optional<FileLook> file = LookUpFile(path);
    return file ? visits_[file->id]++ : 0;
}

bool ApplyEarlierPasses(std::string& text, unsigned passes, PairSource& pairs, bool caseSensitive,
                        const RunSettings& settings)
{
    UnseenPass hooks(caseSensitive);
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::uint32_t uncounted = 0;
        SubstituteText(text, pairs, hooks, uncounted, *settings.codePage);
        // Written with CR LF after every line and loaded again; a file that
        // keeps its line ends is written as it is, or not at all.
        if (!settings.keepLineEnds)
            text = WorkingText(std::move(text));
        if (std::memchr(text.data(), '\0', text.size()))
            return false;
    }
    return true;
}

}  // namespace wandlo
