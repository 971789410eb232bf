// A dry run writes nothing, so a file it reaches again still holds its
// original, where the run that writes would find the result of its earlier
// passes. With these a dry run counts what that run would.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/run/Substitution.h"

#include <map>
#include <string>
#include <utility>

namespace wandlo {

// How often a run reached each file before, by device and inode, so that
// the same file met through a hard or symbolic link counts as one.
class EarlierVisits {
public:
    // Counts this visit of the file at `path` and answers how many came
    // before it; 0 for a file that cannot be looked up.
    unsigned Count(const std::string& path);

private:
    std::map<InodeId, unsigned> visits_;
};

// Makes `text`, loaded from the untouched file, what the run that writes
// would load after `passes` earlier visits: the pairs applied once a pass,
// uncounted and without a cancel, each result read back as its written
// file would be. False when that holds a NUL byte: the run would pass the
// file over.
bool ApplyEarlierPasses(std::string& text, unsigned passes, PairSource& pairs, bool caseSensitive,
                        const RunSettings& settings);

}  // namespace wandlo
