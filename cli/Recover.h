// In-place writes that a crash or a kill interrupted, from the shell.
#pragma once

#include <cstddef>

namespace wandlo::cli {

// Names each interrupted write on stderr, before anything else happens.
void ReportInterruptedWrites();

// Removes the temporary files that killed runs left behind, naming each
// on stdout when `verbose`; how many went.
std::size_t RemoveLeftTemporaries(bool verbose);

// --recover: puts the originals back and removes the temporary files left
// behind; 0, or 1 when an original could not be put back.
int Recover();

}  // namespace wandlo::cli
