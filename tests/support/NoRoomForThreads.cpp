/*
 * Forks a child, caps its address space a little above what it already uses, and runs the body
 * there; the outcome comes back as text through a pipe. The limit is set after the fork, so the
 * parent keeps its own. In the child the order matters: first the limit, then the leftover stacks
 * are used up, and only then does the body run.
 */
#include "support/NoRoomForThreads.h"

#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace wandlo::test {
namespace {

// Room for the work, though less than a thread's stack takes.
rlim_t Room()
{
    // At most 1 MiB, or half the default stack if that is less: an 8 MiB stack leaves 1 MiB, a 1
    // MiB stack leaves 512 KiB.
    rlim_t room = rlim_t{1} << 20;
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (::pthread_getattr_default_np(&attr) == 0) {
        if (::pthread_attr_getstacksize(&attr, &stack) == 0 && stack / 2 < room)
            room = stack / 2;
        ::pthread_attr_destroy(&attr);
    }
    return room;
}

rlim_t AddressSpaceInUse()
{
    // The first field of statm is the total program size in pages, while RLIMIT_AS counts bytes,
    // hence the page size below.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Stacks that ended threads left for reuse would let threads start in no
// new room: threads that never end take them up until none starts. False
// when threads go on starting.
bool TakeUpLeftStacks()
{
    for (int i = 0; i < 1000; ++i) {
        try {
            // Detached, since destroying a joinable std::thread would terminate the child. pause
            // returns after a handled signal, so it is called in a loop.
            std::thread([] {
                for (;;)
                    ::pause();
            }).detach();
        } catch (const std::system_error&) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string InChildWithoutRoomForThreads(const std::function<std::string()>& body)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    // Output still buffered here would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const rlim_t limit = AddressSpaceInUse() + Room();
        const rlimit room{limit, limit};
        std::string outcome = ::setrlimit(RLIMIT_AS, &room) != 0 ? "no limit set"
            : !TakeUpLeftStacks()                               ? "threads still start under the limit"
                                                                : body();
        // _exit skips exit handlers and static destructors, which would otherwise clean up things
        // the parent still uses, such as its temporary home.
        const ssize_t written = ::write(pipe[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string outcome;
    char buffer[256];
    // read gives 0 only once no write end is open, so the parent closes its own first. Reading
    // comes before waitpid because a child with more text than the pipe holds would block in write
    // and never exit.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        outcome.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return "no child";
    // Covers death by a signal as well as an outcome that was only partly written.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child died (status " + std::to_string(status) + ") after: " + outcome;
    return outcome;
}

}  // namespace wandlo::test
