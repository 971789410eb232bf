/*
 * Turns the signals listed below into two flags in the caller's StopRequest, so the handler itself
 * does no other work.
 */
#include "cli/Stop.h"

#include <initializer_list>
#include <signal.h>

namespace wandlo::cli {
namespace {

StopRequest* gRequest = nullptr;

void OnSignal(int signo)
{
    gRequest->cancel = 1;
    gRequest->signal = signo;
}

}  // namespace

void InstallStopHandlers(StopRequest& request)
{
    // Set before the first sigaction, since OnSignal may run at once and dereferences it
    // unchecked.
    gRequest = &request;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A blocking read or write that a signal interrupts is resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signo :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE})
        sigaction(signo, &action, nullptr);
}

int InterruptSignal() { return SIGINT; }

}  // namespace wandlo::cli
