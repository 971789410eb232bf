// On Windows no file is written in place (one that would need it is
// refused), so no write is ever cut short with its original kept aside,
// and each temporary file is marked for deletion until it takes its
// file's place, so the system removes those of a run that was killed.
#include "cli/Recover.h"

#include "cli/Messages.h"

#include <iostream>

namespace wandlo::cli {

void ReportInterruptedWrites() {}

std::size_t RemoveLeftTemporaries(bool) { return 0; }

int Recover()
{
    std::cout << Text("Nichts wiederherzustellen.\n");
    return 0;
}

}  // namespace wandlo::cli
