// A journaled run on Windows, from the safe write to the undo: each
// original kept by a hard link, or by a copy where none can be made, and
// taken back only where the file is still as the run left it.
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/JournalFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <windows.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

class WindowsJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        place.directory = state.path() + "\\Wandlo\\runs";
        place.limit = 1u << 20;
    }
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    // One journaled run that gives each file its new bytes, read first as
    // the run reads them.
    void Run(const std::vector<std::pair<std::string, std::string>>& writes)
    {
        std::string warning;
        std::unique_ptr<RunJournal> journal = RunJournal::Start(place, kNoProject, 100, warning);
        ASSERT_TRUE(journal) << warning;
        for (const auto& [path, bytes] : writes) {
            FileStamp stamp;
            ReadWholeFile(path, &stamp);
            WriteWholeFile(path, bytes, &stamp, journal.get());
        }
        journal->Finish(static_cast<std::uint32_t>(writes.size()));
    }

    JournalRun Entry(unsigned number)
    {
        const std::optional<JournalRun> run = ReadJournalRun(place.directory, number);
        EXPECT_TRUE(run);
        return run ? *run : JournalRun{};
    }

    UndoReport Undo()
    {
        std::string warning;
        return UndoRun(place, 0, false, warning);
    }

    TempDir files;
    TempDir state;
    JournalPlace place;
};

TEST_F(WindowsJournalTest, ARunIsJournaledByHardLinksAndUndone)
{
    const std::string a = files.Write("a.txt", "alt a\r\n");
    const std::string b = files.Write("b.txt", "alt b\r\n");
    const InodeId aWas = EntryAt(a)->id;
    Run({{a, "neu a\r\n"}, {b, "neu b\r\n"}});
    EXPECT_EQ(ReadBytes(a), "neu a\r\n");
    EXPECT_EQ(ReadBytes(b), "neu b\r\n");
    const JournalRun run = Entry(1);
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_GT(run.bytes, 0u);
    // The kept original is the very file that was replaced, by another name.
    EXPECT_EQ(EntryAt(run.files[0].kept)->id, aWas);
    EXPECT_EQ(EntryAt(run.files[0].kept)->links, 1u);
    EXPECT_EQ(ReadBytes(run.files[0].kept), "alt a\r\n");
    EXPECT_EQ(ReadBytes(run.files[1].kept), "alt b\r\n");
    EXPECT_EQ(files.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));  // no temporary left

    const UndoReport report = Undo();
    EXPECT_EQ(report.restored.size(), 2u);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(ReadBytes(a), "alt a\r\n");
    EXPECT_EQ(ReadBytes(b), "alt b\r\n");
}

TEST_F(WindowsJournalTest, AFileChangedSinceTheRunIsNotUndone)
{
    const std::string a = files.Write("a.txt", "alt a");
    const std::string b = files.Write("b.txt", "alt b");
    Run({{a, "neu a"}, {b, "neu b"}});
    test::WriteBytes(b, "anders");
    const UndoReport report = Undo();
    ASSERT_EQ(report.restored.size(), 1u);
    ASSERT_EQ(report.changed.size(), 1u);
    EXPECT_EQ(ReadBytes(a), "alt a");
    EXPECT_EQ(ReadBytes(b), "anders");
}

// On a file system without hard links (FAT), or another volume than the
// journal's, the original is copied into the run, and flushed.
TEST_F(WindowsJournalTest, AnOriginalIsCopiedWhereNoLinkCanBeMade)
{
    ActiveFileCalls().createHardLink = [](const wchar_t*, const wchar_t*) {
        ::SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    };
    int flushes = 0;
    ActiveFileCalls().flushFileBuffers = [&flushes](HANDLE file) {
        ++flushes;
        return ::FlushFileBuffers(file);
    };
    const std::string a = files.Write("a.txt", "alt a");
    const InodeId was = EntryAt(a)->id;
    Run({{a, "neu a"}});
    const JournalRun run = Entry(1);
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_NE(EntryAt(run.files[0].kept)->id, was);
    EXPECT_EQ(ReadBytes(run.files[0].kept), "alt a");
    // the replacement, the copy and the manifest at least
    EXPECT_GE(flushes, 3);
    EXPECT_EQ(Undo().restored.size(), 1u);
    EXPECT_EQ(ReadBytes(a), "alt a");
}

// A journal that cannot keep the original stops the write: the file keeps
// its bytes, and no temporary file is left.
TEST_F(WindowsJournalTest, AFileWhoseOriginalCannotBeKeptIsNotReplaced)
{
    struct Refusing : ReplacementJournal {
        unsigned Keep(const Replacement&) override { throw std::runtime_error("Journal voll"); }
        void Sync() override {}
        void Replaced(unsigned) override {}
        void NotReplaced(unsigned) override {}
    } journal;
    const std::string a = files.Write("a.txt", "alt");
    FileStamp stamp;
    ReadWholeFile(a, &stamp);
    EXPECT_THROW(WriteWholeFile(a, "neu", &stamp, &journal), std::runtime_error);
    EXPECT_EQ(ReadBytes(a), "alt");
    EXPECT_EQ(files.Names(), std::vector<std::string>{"a.txt"});
}

// The record of a file is durable before the file is replaced, and the
// journal hears how the replacement went.
TEST_F(WindowsJournalTest, TheJournalHearsOfEachReplacementAfterItsRecordIsSynced)
{
    struct Log : ReplacementJournal {
        unsigned Keep(const Replacement& file) override
        {
            said += "keep " + std::to_string(file.original.Size()) + ";";
            return 7;
        }
        void Sync() override { said += "sync;"; }
        void Replaced(unsigned record) override { said += "replaced " + std::to_string(record) + ";"; }
        void NotReplaced(unsigned record) override { said += "not " + std::to_string(record) + ";"; }
        std::string said;
    } journal;
    const std::string a = files.Write("a.txt", "alt");
    FileStamp stamp;
    ReadWholeFile(a, &stamp);
    WriteWholeFile(a, "neu", &stamp, &journal);
    EXPECT_EQ(journal.said, "keep 3;sync;replaced 7;");
    EXPECT_EQ(ReadBytes(a), "neu");
    // A replacement that fails after the record: the journal hears it.
    journal.said.clear();
    ReadWholeFile(a, &stamp);
    ActiveFileCalls().replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    EXPECT_THROW(WriteWholeFile(a, "neuer", &stamp, &journal), Failure);
    EXPECT_EQ(journal.said, "keep 3;sync;not 7;");
    EXPECT_EQ(ReadBytes(a), "neu");
}

// The journal's directories must be the user's own directories.
TEST_F(WindowsJournalTest, AJournalPlaceThatIsNoDirectoryIsNotUsed)
{
    state.Write("Wandlo", "eine Datei");
    std::string warning;
    EXPECT_FALSE(RunJournal::Start(place, kNoProject, 100, warning));
    EXPECT_NE(warning.find("Wandlo ist kein Verzeichnis"), std::string::npos) << warning;
    const std::string a = files.Write("a.txt", "alt");
    EXPECT_EQ(ReadBytes(a), "alt");
}

}  // namespace
}  // namespace wandlo
