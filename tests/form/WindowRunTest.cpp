#include "form/WindowRun.h"

#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#endif

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

class CountingHooks : public RunHooks {
public:
    bool CaseSensitive() override { return true; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}
};

class WindowRunTest : public ::testing::Test {
protected:
    // The journal in a state directory of the case's own.
    void SetUp() override
    {
#ifdef _WIN32
        test::SetEnvironment("LOCALAPPDATA", state.path());
#endif
    }

    void Run(const std::vector<std::string>& paths, const std::string& project)
    {
        EntryList list(paths);
        run.Run(list, project, [](const std::string& warning) { ADD_FAILURE() << warning; });
    }

    JournalRun NewestRun()
    {
        std::string warning;
        return RunToUndo(DefaultJournalPlace(warning), 0);
    }

    test::StateHome state;
    TempDir dir;
    LinePairs pairs{"alt\r\n", "neu\r\n"};
    CountingHooks hooks;
    std::uint32_t total = 0;
    WindowRun run{pairs, hooks, total};
};

TEST_F(WindowRunTest, TheListIsRunAndJournaledUnderTheProject)
{
    const std::string a = dir.Write("a.txt", "alt\r\nalt b\r\n");
    const std::string b = dir.Write("b.txt", "nichts alt\r\n");
    const std::string project = dir / "web.wdl";
    Run({a, b}, project);
    EXPECT_EQ(ReadBytes(a), "neu\r\nneu b\r\n");
    EXPECT_EQ(ReadBytes(b), "nichts neu\r\n");
    EXPECT_EQ(total, 3u);
    const JournalRun journaled = NewestRun();
    EXPECT_EQ(journaled.project, project);
    EXPECT_EQ(journaled.files.size(), 2u);
}

TEST_F(WindowRunTest, WithoutAProjectTheRunIsJournaledAsNone)
{
    Run({dir.Write("a.txt", "alt\r\n")}, "");
    EXPECT_EQ(NewestRun().project, kNoProject);
}

// The files before a failure are in place when it is thrown; those after
// it are not touched. A read-only file is refused.
TEST_F(WindowRunTest, AFailureIsThrownWithTheFilesBeforeItInPlace)
{
    const std::string a = dir.Write("a.txt", "alt\r\n");
    const std::string b = dir.Write("b.txt", "alt\r\n");
    const std::string c = dir.Write("c.txt", "alt\r\n");
#ifdef _WIN32
    // A read-only file is written in place on Windows; one that another
    // program holds without sharing is refused.
    const HANDLE other = ::CreateFileA(b.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_ANY_THROW(Run({a, b, c}, ""));
    ::CloseHandle(other);
#else
    namespace fs = std::filesystem;
    fs::permissions(b, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_ANY_THROW(Run({a, b, c}, ""));
    fs::permissions(b, fs::perms::owner_write, fs::perm_options::add);  // so that the directory can go
#endif
    EXPECT_EQ(ReadBytes(a), "neu\r\n");
    EXPECT_EQ(ReadBytes(b), "alt\r\n");
    EXPECT_EQ(ReadBytes(c), "alt\r\n");
}

}  // namespace
}  // namespace wandlo
