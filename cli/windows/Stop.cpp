#include "cli/Stop.h"

#include <windows.h>

namespace wandlo::cli {
namespace {

StopRequest* gRequest = nullptr;

int SignalOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    default: return SIGTERM;  // the console closed, the user logged off, the system shuts down
    }
}

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    gRequest->signal = SignalOf(event);
    gRequest->cancel = 1;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The system ends the process as soon as this returns: it waits here
    // while the run finishes the file in work and the program ends, as
    // long as the system grants (a few seconds).
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void InstallStopHandlers(StopRequest& request)
{
    gRequest = &request;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int InterruptSignal() { return SIGINT; }

}  // namespace wandlo::cli
