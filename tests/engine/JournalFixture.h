// The fixture of the journal's tests: a journal of its own for each test,
// and runs and undos through the engine as the window or wandlo-run make them.
#pragma once

#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"
#include "engine/Journal.h"
#include "engine/Substitution.h"
#include "engine/Undo.h"
#include "support/RecordingHooks.h"
#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wandlo::journal_test {

using test::ReadBytes;
using test::TempDir;

inline struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        ::unsetenv("WANDLO_JOURNAL_MAX");
    }
    void TearDown() override
    {
        ActiveFileCalls() = SystemFileCalls();
        ::unsetenv("WANDLO_JOURNAL_MAX");
    }

    std::string Journal() const { return state / "wandlo/runs"; }
    JournalPlace Place()
    {
        std::string warning;
        JournalPlace place = DefaultJournalPlace(warning);
        EXPECT_EQ(warning, "");
        return place;
    }

    // Runs the entries with one pair through the journal as a window or
    // wandlo-run would; the journal's warning, if any.
    std::string Run(std::vector<std::string> entries, const std::string& oldLine = "a",
                    const std::string& newLine = "X", const std::string& project = kNoProject)
    {
        EntryList list(std::move(entries));
        LinePairs pairs(oldLine, newLine);
        std::uint32_t total = 0;
        const JournaledRun journal(project, list, total);
        RunSubstitution(list, pairs, hooks, total);
        return journal.Warning();
    }

    // Runs the file in a child whose files may not grow past `limit` bytes;
    // true when the run failed there, as it must.
    bool RunFailsUnderFileSizeLimit(const std::string& file, rlim_t limit)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit size = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
            try {
                Run({file});
            } catch (const Failure&) {
                ::_exit(0);
            }
            ::_exit(1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    UndoReport Undo(unsigned number = 0)
    {
        std::string warning;
        UndoReport report = UndoRun(Place(), number, true, warning);
        EXPECT_EQ(warning, "");
        return report;
    }

    std::vector<unsigned> Runs() const { return JournalRunNumbers(Journal()); }
    JournalRun RunEntry(unsigned number) const
    {
        const auto run = ReadJournalRun(Journal(), number);
        EXPECT_TRUE(run) << number;
        return run ? *run : JournalRun{};
    }

    TempDir dir;
    TempDir state;
    test::CallLog log;
    test::RecordingHooks hooks{log};
};

}  // namespace wandlo::journal_test
