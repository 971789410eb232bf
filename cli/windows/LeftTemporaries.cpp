// Each temporary file is marked for deletion until it takes its file's
// place, so the system removes those of a run that was killed: none are
// left to remove.
#include "cli/Recover.h"

namespace wandlo::cli {

std::size_t RemoveLeftTemporaries(bool) { return 0; }

}  // namespace wandlo::cli
