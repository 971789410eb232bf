// In-place writes that a crash or a kill interrupted, from the shell.
#pragma once

namespace wandlo::cli {

// Names each interrupted write on stderr, before anything else happens.
void ReportInterruptedWrites();

// --recover: puts the originals back; 0, or 1 when one could not be.
int Recover();

}  // namespace wandlo::cli
