// Ctrl+C and Ctrl+Break reach the run as a stop request instead of ending
// the process. Wine gives a program whose output is a pipe no console the
// events can be sent through, so the test makes one of its own.
#include "cli/Stop.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Waits a while for the system's handler thread to have run.
bool Requested(const cli::StopRequest& request)
{
    for (int i = 0; i < 500 && !request.cancel; ++i)
        ::Sleep(10);
    return request.cancel != 0;
}

TEST(WindowsStopTest, CtrlCAndCtrlBreakAskTheRunToStop)
{
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    static cli::StopRequest request;
    cli::InstallStopHandlers(request);
    const std::pair<DWORD, int> events[] = {{CTRL_C_EVENT, SIGINT}, {CTRL_BREAK_EVENT, SIGBREAK}};
    for (const auto& [event, signal] : events) {
        request.cancel = 0;
        request.signal = 0;
        const bool sent = ::GenerateConsoleCtrlEvent(event, 0);
        // Wine (8) sends no Ctrl+Break: the call fails with error 6.
        if (!sent && event == CTRL_BREAK_EVENT && UnderWine() && ::GetLastError() == ERROR_INVALID_HANDLE)
            continue;
        ASSERT_TRUE(sent) << "event " << event << ": error " << ::GetLastError();
        EXPECT_TRUE(Requested(request)) << event;
        EXPECT_EQ(request.signal, signal) << event;
    }
    EXPECT_EQ(cli::InterruptSignal(), SIGINT);
}

}  // namespace
}  // namespace wandlo
