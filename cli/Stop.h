// A request to stop the run, as the user or the system makes it: Ctrl+C
// and the signals that end a process on POSIX, Ctrl+C, Ctrl+Break and the
// closing of the console on Windows.
#pragma once

#include <csignal>

namespace wandlo::cli {

struct StopRequest {
    volatile std::sig_atomic_t cancel = 0;  // the run is asked to stop
    volatile std::sig_atomic_t signal = 0;  // what asked, as a signal number
};

// From now on, such a request sets `request` instead of ending the process,
// so that the file in work is finished and written and nothing is left half
// done. `request` must outlive the process's handling of them.
void InstallStopHandlers(StopRequest& request);

// The signal number the exit code tells (128 + it) for a run stopped
// without a signal: Ctrl+C's.
int InterruptSignal();

}  // namespace wandlo::cli
