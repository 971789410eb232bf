// The temporary files that killed runs left behind, from their records.
#include "cli/Recover.h"

#include "cli/Messages.h"
#include "engine/files/TemporaryRecords.h"

#include <iostream>

namespace wandlo::cli {

std::size_t RemoveLeftTemporaries(bool verbose)
{
    const std::vector<std::string> removed = RemoveStaleTemporaries();
    if (verbose)
        for (const std::string& path : removed)
            std::cout << Text("übrig gebliebene temporäre Datei entfernt: ") << Name(path) << '\n';
    return removed.size();
}

}  // namespace wandlo::cli
