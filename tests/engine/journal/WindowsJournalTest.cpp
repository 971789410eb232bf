// A journaled run on Windows, from the safe write to the undo: each
// original kept by a hard link, or by a copy where none can be made, and
// taken back only where the file is still as the run left it.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/JournalFiles.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// Makes the directory `link` a junction (a mount point) to the directory
// `target`; false where the file system makes none.
bool MakeJunction(const std::wstring& link, const std::wstring& target)
{
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const std::size_t nameBytes = substitute.size() * sizeof(wchar_t);
    // The mount point's reparse data: tag, length, reserved, then the
    // substitute name's offset and length, the print name's (none), and
    // the names, each ended by a null.
    std::vector<BYTE> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t));
    const auto put16 = [&data](std::size_t at, std::size_t value) {
        data[at] = static_cast<BYTE>(value);
        data[at + 1] = static_cast<BYTE>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::copy_n(reinterpret_cast<const BYTE*>(&tag), 4, data.begin());
    put16(4, data.size() - 8);
    put16(8, 0);
    put16(10, nameBytes);
    put16(12, nameBytes + sizeof(wchar_t));
    put16(14, 0);
    std::copy_n(reinterpret_cast<const BYTE*>(substitute.data()), nameBytes, data.begin() + 16);
    const HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                        nullptr, 0, &returned, nullptr);
    ::CloseHandle(dir);
    return made;
}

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

// A file of two names is written in place, its original kept first; the
// journal keeps that copy, and the undo gives both names the old bytes.
TEST_F(WindowsJournalTest, AHardLinkedFileIsWrittenInPlaceAndUndone)
{
    // The write keeps its copy in the state directory too.
    const std::string localAppData = std::getenv("LOCALAPPDATA");
    test::SetEnvironment("LOCALAPPDATA", state.path());
    const std::string a = files.Write("a.txt", "alt a\r\n");
    ASSERT_TRUE(::CreateHardLinkW(WideOf(a + ".link").c_str(), WideOf(a).c_str(), nullptr));
    const InodeId aWas = EntryAt(a)->id;
    Run({{a, "neu a\r\n"}});
    EXPECT_EQ(ReadBytes(a), "neu a\r\n");
    EXPECT_EQ(ReadBytes(a + ".link"), "neu a\r\n");
    EXPECT_EQ(EntryAt(a)->id, aWas);
    EXPECT_EQ(files.Names(), (std::vector<std::string>{"a.txt", "a.txt.link"}));
    const JournalRun run = Entry(1);
    ASSERT_EQ(run.files.size(), 1u);

    const UndoReport report = Undo();
    EXPECT_EQ(report.restored.size(), 1u);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(ReadBytes(a), "alt a\r\n");
    EXPECT_EQ(ReadBytes(a + ".link"), "alt a\r\n");
    test::SetEnvironment("LOCALAPPDATA", localAppData);
}

// A user's name with an umlaut is in the path of the journal: the runs
// are found there all the same, and pruned, in the system's code page
// and in UTF-8.
class WindowsJournalCodePageTest : public WindowsJournalTest, public ::testing::WithParamInterface<CodePageId> {
protected:
    void TearDown() override
    {
        SetActiveCodePage(before_);
        WindowsJournalTest::TearDown();
    }

private:
    const CodePageId before_ = ActiveCodePage().Id();
};

TEST_P(WindowsJournalCodePageTest, RunsAreFoundUnderAPathWithAnUmlaut)
{
    SetActiveCodePage(GetParam());
    const std::wstring user = std::wstring(state.path().begin(), state.path().end()) + L"\\J\u00F6rg";
    ASSERT_TRUE(::CreateDirectoryW(user.c_str(), nullptr));
    place.directory = state / ActiveCodePage().FromUtf8("J\xC3\xB6rg\\Wandlo\\runs");
    const std::string a = files.Write("a.txt", "alt a");
    Run({{a, "neu a"}});
    Run({{a, "neu b"}});
    EXPECT_EQ(JournalRunNumbers(place.directory), (std::vector<unsigned>{1, 2}));
    ASSERT_EQ(PruneJournal(place.directory, 1, 1u << 20, 0, 0), Entry(2).bytes);
    EXPECT_EQ(JournalRunNumbers(place.directory), std::vector<unsigned>{2});
    const UndoReport report = Undo();
    EXPECT_EQ(report.restored.size(), 1u);
    EXPECT_EQ(ReadBytes(a), "neu a");
}

INSTANTIATE_TEST_SUITE_P(CodePages, WindowsJournalCodePageTest,
                         ::testing::Values(CodePageId::Windows1252, CodePageId::Utf8),
                         [](const ::testing::TestParamInfo<CodePageId>& param) {
                             return param.param == CodePageId::Utf8 ? "Utf8" : "Windows1252";
                         });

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

// A replacement that fails after its original was kept gives the record
// up again, and the journal's link with it.
TEST_F(WindowsJournalTest, AFailedReplacementLeavesNothingToUndo)
{
    const std::string a = files.Write("a.txt", "alt");
    ActiveFileCalls().replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    std::string warning;
    std::unique_ptr<RunJournal> journal = RunJournal::Start(place, kNoProject, 100, warning);
    ASSERT_TRUE(journal) << warning;
    FileStamp stamp;
    ReadWholeFile(a, &stamp);
    EXPECT_THROW(WriteWholeFile(a, "neu", &stamp, journal.get()), Failure);
    journal->Finish(1);
    EXPECT_EQ(ReadBytes(a), "alt");
    EXPECT_EQ(EntryAt(a)->links, 1u);
    EXPECT_TRUE(Entry(1).files.empty());
    EXPECT_EQ(files.Names(), std::vector<std::string>{"a.txt"});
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

// Through a link the journal would keep its originals where the link's
// owner chose.
TEST_F(WindowsJournalTest, AJournalPlaceThatIsALinkIsNotUsed)
{
    const std::string elsewhere = files.MakeDir("anderswo");
    const std::wstring link = std::wstring(state.path().begin(), state.path().end()) + L"\\Wandlo";
    const std::wstring to(elsewhere.begin(), elsewhere.end());
    // Wine 8 makes no reparse point (FSCTL_SET_REPARSE_POINT fails with
    // error 50), and its CreateSymbolicLinkW reports success and makes
    // nothing: there this case is skipped.
    if (!MakeJunction(link, to))
        GTEST_SKIP() << "no junction can be made here (error " << ::GetLastError() << ")";
    ASSERT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    std::string warning;
    EXPECT_FALSE(RunJournal::Start(place, kNoProject, 100, warning));
    EXPECT_NE(warning.find("Wandlo ist eine Verknüpfung"), std::string::npos) << warning;
    EXPECT_EQ(files.Names("anderswo"), std::vector<std::string>{});
}

}  // namespace
}  // namespace wandlo
