// A journaled run on Windows, through the run's committer: each file
// replaced by ReplaceFileW after its original is kept, and the whole run
// taken back by the undo; a file written in pieces too.
#include "engine/base/Failure.h"
#include "engine/journal/Undo.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "engine/run/Substitution.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

class QuietHooks : public RunHooks {
public:
    bool CaseSensitive() override { return true; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}
};

class WindowsRunTest : public ::testing::Test {
protected:
    // The journal in a LOCALAPPDATA of the case's own.
    void SetUp() override { test::SetEnvironment("LOCALAPPDATA", appData.path()); }

    // Runs "alt" -> "neu" over `paths`, journaled, in pieces of 64 bytes;
    // the journal's warning, "" for none.
    std::string Run(const std::vector<std::string>& paths, std::uint32_t& total)
    {
        EntryList list(paths);
        LinePairs pairs("alt\n", "neu\n");
        RunLimits limits;
        limits.pieceBytes = 64;
        const JournaledRun journal(kNoProject, list, total);
        RunSettings settings;
        settings.journal = journal.Journal();
        QuietHooks hooks;
        RunPipelined(ExpandedList(list), pairs, hooks, total, settings, limits);
        return journal.Warning();
    }

    UndoReport Undo()
    {
        std::string warning;
        const JournalPlace place = DefaultJournalPlace(warning);
        return UndoRun(place, 0, false, warning);
    }

    TempDir appData;
    TempDir dir;
};

TEST_F(WindowsRunTest, ARunIsJournaledAndTakenBack)
{
    const std::string a = dir.Write("a.txt", "alt\r\nalt b\r\n");
    const std::string b = dir.Write("b.txt", "nichts\r\n");
    std::string large;
    for (int i = 0; i < 200; ++i)
        large += "Zeile " + std::to_string(i) + " alt\r\n";
    const std::string c = dir.Write("c.txt", large);
    std::uint32_t total = 0;
    EXPECT_EQ(Run({a, b, c}, total), "");
    EXPECT_EQ(total, 202u);
    EXPECT_EQ(ReadBytes(a), "neu\r\nneu b\r\n");
    EXPECT_EQ(ReadBytes(b), "nichts\r\n");
    std::string substituted;
    for (int i = 0; i < 200; ++i)
        substituted += "Zeile " + std::to_string(i) + " neu\r\n";
    EXPECT_EQ(ReadBytes(c), substituted);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    const UndoReport report = Undo();
    // Each file is written, also one without a match, as the run writes
    // every line end anew.
    EXPECT_EQ(report.restored.size(), 3u);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(ReadBytes(a), "alt\r\nalt b\r\n");
    EXPECT_EQ(ReadBytes(c), large);
}

}  // namespace
}  // namespace wandlo
