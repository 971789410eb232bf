// Reading and writing as Windows shares files: a file read is shared for
// reading only, a file locked by another program is refused, and the
// replacement keeps the file's attributes.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/WideNames.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

HANDLE Open(const std::string& path, DWORD access, DWORD share)
{
    return ::CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Another program's handle on a file, closed at the end of the scope.
class OtherProgram {
public:
    OtherProgram(const std::string& path, DWORD access, DWORD share) : handle_(Open(path, access, share)) {}
    ~OtherProgram()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool Opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Write(const std::string& bytes)
    {
        DWORD n = 0;
        ASSERT_TRUE(::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    }

private:
    HANDLE handle_;
};

class WindowsFileAccessTest : public ::testing::Test {
protected:
    TempDir dir;

    // The cause of the failure that `write` throws; -1 when it throws none.
    static int CauseOf(const std::function<void()>& write)
    {
        try {
            write();
        } catch (const Failure& failure) {
            return failure.Cause();
        }
        return -1;
    }
    // Nothing of ours is left beside the files.
    void ExpectNoTemporary() const
    {
        for (const std::string& name : dir.Names())
            EXPECT_FALSE(IsTemporaryName(name)) << name;
    }
};

// A run tells files apart by volume and file index: two names of one file
// are one file, another file with the same bytes is another.
TEST_F(WindowsFileAccessTest, LooksUpAFileByVolumeAndIndex)
{
    const std::string path = dir.Write("a.txt", "alt");
    const std::string other = dir.Write("b.txt", "alt");
    ASSERT_TRUE(::CreateHardLinkW(Wide(path + ".link").c_str(), Wide(path).c_str(), nullptr));
    const std::optional<FileLook> a = LookUpFile(path), link = LookUpFile(path + ".link"), b = LookUpFile(other);
    ASSERT_TRUE(a && link && b);
    EXPECT_EQ(a->size, 3u);
    EXPECT_EQ(a->id, link->id);
    EXPECT_NE(a->id, b->id);
    EXPECT_FALSE(LookUpFile(dir / "none.txt"));
}

TEST_F(WindowsFileAccessTest, AFileBeingReadIsSharedForReadingOnly)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileReader reader(path);
    EXPECT_TRUE(OtherProgram(path, GENERIC_READ, FILE_SHARE_READ).Opened());
    EXPECT_FALSE(OtherProgram(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).Opened());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    std::string bytes;
    EXPECT_TRUE(reader.ReadMore(bytes, 10));
    EXPECT_EQ(bytes, "alt");
}

// Wine's ReplaceFileW, unlike Windows', keeps none of the file's
// attributes; the write gives them to the replacement itself.
TEST_F(WindowsFileAccessTest, ReplacesAndKeepsTheFilesAttributes)
{
    const std::string path = dir.Write("a.txt", "alt");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), attributes));
    WriteWholeFile(path, "neu\r\n");
    EXPECT_EQ(ReadBytes(path), "neu\r\n");
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & attributes, attributes);
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, CreatesAFileThatIsNotThere)
{
    const std::string path = dir / "neu.txt";
    WriteWholeFile(path, "neu");
    EXPECT_EQ(ReadBytes(path), "neu");
    ExpectNoTemporary();
}

// Each of these leaves the file as it was and nothing beside it.
struct RefusedCase {
    const char* what;
    std::function<void(const std::string& path, std::unique_ptr<OtherProgram>& other)> make;
    int cause;
};

TEST_F(WindowsFileAccessTest, RefusesWhatCannotBeReplacedAndKeepsTheFile)
{
    const RefusedCase cases[] = {
        {"open for writing in another program",
         [](const std::string& path, auto& other) {
             other = std::make_unique<OtherProgram>(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
             ASSERT_TRUE(other->Opened());
         },
         kLockedByOtherProgram},
        {"open without sharing in another program",
         [](const std::string& path, auto& other) {
             other = std::make_unique<OtherProgram>(path, GENERIC_READ, 0);
             ASSERT_TRUE(other->Opened());
         },
         kLockedByOtherProgram},
        // Read by another program that lets no one delete or rename it:
        // the file cannot be replaced.
        {"open for reading in another program",
         [](const std::string& path, auto& other) {
             other = std::make_unique<OtherProgram>(path, GENERIC_READ, FILE_SHARE_READ);
             ASSERT_TRUE(other->Opened());
         },
         kLockedByOtherProgram},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write(std::string(c.what) + ".txt", "alt");
        std::unique_ptr<OtherProgram> other;
        c.make(path, other);
        EXPECT_EQ(CauseOf([&] { WriteWholeFile(path, "neu"); }), c.cause);
        other.reset();
        EXPECT_EQ(ReadBytes(path), "alt");
        ExpectNoTemporary();
    }
    std::vector<std::string> files;
    for (const RefusedCase& c : cases)
        files.push_back(std::string(c.what) + ".txt");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.Names(), files);
    EXPECT_NE(CauseText(kLockedByOtherProgram, false).find("von einem anderen Programm gesperrt"), std::string::npos);
}

TEST_F(WindowsFileAccessTest, AFileLockedBeforeTheReplacementIsRefused)
{
    const std::string path = dir.Write("a.txt", "alt");
    PreparedWrite write = PrepareWholeFile(path, "neu");
    OtherProgram other(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(other.Opened());
    EXPECT_EQ(CauseOf([&] { CommitWholeFile(write); }), kLockedByOtherProgram);
    EXPECT_EQ(ReadBytes(path), "alt");
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, AFileChangedSinceItWasReadIsRefused)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileStamp stamp;
    EXPECT_EQ(ReadWholeFile(path, &stamp), "alt");
    {
        OtherProgram other(path, GENERIC_WRITE, FILE_SHARE_READ);
        ASSERT_TRUE(other.Opened());
        other.Write("ANDERS");
    }
    EXPECT_EQ(CauseOf([&] { WriteWholeFile(path, "neu", &stamp); }), kChangedSinceRead);
    EXPECT_EQ(ReadBytes(path), "ANDERS");
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, StampsTellTheFileByIndexSizeAndTime)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileStamp first, again;
    ReadWholeFile(path, &first);
    ReadWholeFile(dir / "A.TXT", &again);  // the same file under another case
    EXPECT_EQ(first.device, again.device);
    EXPECT_EQ(first.inode, again.inode);
    EXPECT_EQ(first.size, 3);
    EXPECT_EQ(first.target, again.target);
    WriteWholeFile(path, "neu", &first);
    FileStamp after;
    ReadWholeFile(path, &after);
    EXPECT_NE(after.inode, first.inode);  // the replacement is a file of its own
}

TEST_F(WindowsFileAccessTest, StreamsAReplacementInPieces)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileStamp stamp;
    ReadWholeFile(path, &stamp);
    PreparedWrite write = PrepareStreamedFile(path, stamp);
    ASSERT_TRUE(write.Streams());
    write.Append("erstes ");
    write.Append("zweites");
    write.Finish();
    CommitWholeFile(write);
    EXPECT_EQ(ReadBytes(path), "erstes zweites");
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, ADroppedWriteLeavesTheFileAndNoTemporary)
{
    const std::string path = dir.Write("a.txt", "alt");
    {
        PreparedWrite write = PrepareWholeFile(path, "neu");
    }
    EXPECT_EQ(ReadBytes(path), "alt");
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, ReplacesPastMaxPathAndRelativeToTheCurrentDirectory)
{
    std::string deep = dir.path();
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(::CreateDirectoryW(Wide("\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::string path = deep + "\\lang.txt";
    WriteWholeFile(path, "alt");
    WriteWholeFile(path, "neu");
    EXPECT_EQ(ReadWholeFile(path), "neu");
    // Named in the device namespace, which lifts no limit.
    WriteWholeFile("\\\\.\\" + path, "ger\xE4t");
    EXPECT_EQ(ReadWholeFile(path), "ger\xE4t");

    const std::string before = CurrentDirectory();
    ASSERT_TRUE(ChangeDirectory(dir.path()));
    WriteWholeFile("rel.txt", "alt");
    WriteWholeFile("rel.txt", "neu");
    ASSERT_TRUE(ChangeDirectory(before));
    EXPECT_EQ(ReadBytes(dir / "rel.txt"), "neu");
    ExpectNoTemporary();
}

// The same name in either code page's bytes names the same file.
TEST_F(WindowsFileAccessTest, NamesAreConvertedWithTheCodePageInForce)
{
    const CodePageId before = ActiveCodePage().Id();
    SetActiveCodePage(CodePageId::Utf8);
    WriteWholeFile(dir / "Gr\xC3\xB6\xC3\x9F" "e.txt", "utf-8");
    SetActiveCodePage(CodePageId::Windows1252);
    const std::string in1252 = dir / "Gr\xF6\xDF" "e.txt";
    EXPECT_EQ(ReadWholeFile(in1252), "utf-8");
    WriteWholeFile(in1252, "1252");
    SetActiveCodePage(before);
    EXPECT_EQ(ReadBytes(dir / "Gr\xF6\xDF" "e.txt"), "1252");
    const wchar_t wide[] = {L'G', L'r', 0xF6, 0xDF, L'e', L'.', L't', L'x', L't', 0};
    EXPECT_NE(::GetFileAttributesW((Wide(dir.path()) + L"\\" + wide).c_str()), INVALID_FILE_ATTRIBUTES);
}

// Under UTF-8 a byte that starts no character (as "\xFF" and "\xFE" in
// a list saved in Windows-1252) makes no name: were it replaced by
// U+FFFD, both names would be one file. Every call with such a name fails,
// naming it, and makes nothing.
TEST_F(WindowsFileAccessTest, ANameThatIsNoTextInTheCodePageFailsNamingIt)
{
    const CodePageId before = ActiveCodePage().Id();
    SetActiveCodePage(CodePageId::Utf8);
    const std::string first = dir / "a\xFF.txt", second = dir / "a\xFE.txt";
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"write", [&] { WriteWholeFile(first, "eins"); }},
        {"write another", [&] { WriteWholeFile(second, "zwei"); }},
        {"read", [&] { ReadWholeFile(first); }},
        {"search", [&] { DirSearch().First(first, 0); }},
        {"test", [&] { IsExistingFile(first); }},
    };
    std::vector<std::string> messages;
    for (const auto& [what, call] : calls) {
        try {
            call();
            messages.push_back(std::string(what) + ": no failure");
        } catch (const Failure& failure) {
            messages.push_back(failure.what());
        }
    }
    SetActiveCodePage(before);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& name = i == 1 ? second : first;
        EXPECT_EQ(messages[i], "Der Name " + name + " ist kein g\xC3\xBCltiger Text in der Codepage UTF-8")
            << calls[i].first;
    }
    EXPECT_TRUE(dir.Names().empty());
}

// A process killed while its writes are prepared leaves no temporary
// behind: the system removes it with the process's last handle. The child
// that is killed runs the test anew, so it is told the parent's file, and
// it knows itself by that.
TEST_F(WindowsFileAccessTest, AKilledProcessLeavesNoTemporary)
{
    const char* const parentsFile = std::getenv("WANDLO_TEST_TARGET");
    const std::string path = parentsFile ? parentsFile : dir.Write("a.txt", "alt");
    if (!parentsFile)
        test::SetEnvironment("WANDLO_TEST_TARGET", path);
    EXPECT_EXIT(
        {
            PreparedWrite whole = PrepareWholeFile(path, "neu");
            FileStamp stamp;
            ReadWholeFile(path, &stamp);
            PreparedWrite streamed = PrepareStreamedFile(path, stamp);
            streamed.Append("neu");
            ::TerminateProcess(::GetCurrentProcess(), 7);
        },
        ::testing::ExitedWithCode(7), "");
    test::UnsetEnvironment("WANDLO_TEST_TARGET");
    EXPECT_EQ(ReadBytes(path), "alt");
    ExpectNoTemporary();
}

TEST_F(WindowsFileAccessTest, ADirectoryIsNeitherReadNorWritten)
{
    dir.MakeDir("sub");
    EXPECT_EQ(CauseOf([&] { ReadWholeFile(dir / "sub"); }), EISDIR);
    EXPECT_EQ(CauseOf([&] { WriteWholeFile(dir / "sub", "x"); }), EISDIR);
}

// A read for undoing gives the file's bytes, its stamp, and which
// directory holds it.
TEST_F(WindowsFileAccessTest, ReadsWithoutLinksTheFileAndItsDirectory)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileStamp stamp;
    InodeId directory;
    EXPECT_EQ(ReadWholeFileWithoutLinks(path, stamp, directory), "alt");
    EXPECT_EQ(stamp.size, 3);
    EXPECT_EQ((InodeId{stamp.device, stamp.inode}), LookUpFile(path)->id);
    EXPECT_EQ(directory, LookUpFile(dir.path())->id);
    EXPECT_EQ(CauseOf([&] { ReadWholeFileWithoutLinks(dir / "fehlt.txt", stamp, directory); }), ENOENT);
}

// The system's calls fail at a chosen moment; each case tells what the file
// holds then. The calls are the system's again after each.
class WindowsWriteFailureTest : public WindowsFileAccessTest {
protected:
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }
};

// ReplaceFileW's error 1177: the file is under the backup name, the
// replacement still under its own.
BOOL LeaveTheFileAsBackup(const wchar_t* replaced, const wchar_t*, const wchar_t* backup)
{
    if (!backup || !::MoveFileW(replaced, backup))
        return TRUE;  // the case does not hold: the test fails on the bytes
    ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

// A MoveFileExW whose first call is refused and whose others are the system's.
std::function<BOOL(const wchar_t*, const wchar_t*, DWORD)> FailTheFirstMove()
{
    return [calls = std::make_shared<int>(0)](const wchar_t* from, const wchar_t* to, DWORD flags) {
        if ((*calls)++ > 0)
            return ::MoveFileExW(from, to, flags);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
}

struct FailureCase {
    const char* what;
    std::function<void(FileCalls& calls)> fail;
    const char* after;  // what the file holds afterwards
    bool throws;
};

TEST_F(WindowsWriteFailureTest, TheFileIsWholeOldOrWholeNew)
{
    const FailureCase cases[] = {
        {"the disk fills while the replacement is written",
         [](FileCalls& calls) {
             calls.writeFile = [](HANDLE, const void*, DWORD, DWORD*) {
                 ::SetLastError(ERROR_DISK_FULL);
                 return FALSE;
             };
         },
         "alt", true},
        {"the replacement cannot be flushed",
         [](FileCalls& calls) {
             calls.flushFileBuffers = [](HANDLE) {
                 ::SetLastError(ERROR_IO_DEVICE);
                 return FALSE;
             };
         },
         "alt", true},
        {"the file cannot be removed for its replacement",
         [](FileCalls& calls) {
             calls.replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
                 ::SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
                 return FALSE;
             };
         },
         "alt", true},
        {"the file system has no ReplaceFileW",
         [](FileCalls& calls) {
             calls.replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
                 ::SetLastError(ERROR_INVALID_FUNCTION);
                 return FALSE;
             };
         },
         "neu", false},
        // Documented: the file is gone, the replacement still under its
        // own name; it is moved into the file's place.
        {"the replacement is not moved after the file went",
         [](FileCalls& calls) {
             calls.replaceFile = [](const wchar_t* replaced, const wchar_t*, const wchar_t*) {
                 ::DeleteFileW(replaced);
                 ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
                 return FALSE;
             };
         },
         "neu", false},
        // Documented with a backup name: both keep their names.
        {"the replacement is not moved and the file kept its name",
         [](FileCalls& calls) {
             calls.replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
                 ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
                 return FALSE;
             };
         },
         "neu", false},
        // Documented: the file is under the backup name, the replacement
        // under its own; it takes the file's place.
        {"the file went to its backup name, the replacement is not moved",
         [](FileCalls& calls) { calls.replaceFile = LeaveTheFileAsBackup; }, "neu", false},
        // And where the replacement cannot take its place, the file goes back.
        {"the file went to its backup name, the replacement cannot take its place",
         [](FileCalls& calls) {
             calls.replaceFile = LeaveTheFileAsBackup;
             calls.moveFileEx = FailTheFirstMove();
         },
         "alt", true},
    };
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("a.txt", "alt");
        ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), hidden));
        c.fail(ActiveFileCalls());
        bool threw = false;
        try {
            WriteWholeFile(path, "neu");
        } catch (const Failure&) {
            threw = true;
        }
        ActiveFileCalls() = SystemFileCalls();
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(ReadBytes(path), c.after);
        EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & hidden, hidden);
        ExpectNoTemporary();
        ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Where even the move fails after the file went, the message names the
// file and where its new bytes are, and those stay.
TEST_F(WindowsWriteFailureTest, NewBytesThatCannotTakeTheFilesPlaceStayAndAreNamed)
{
    const std::string path = dir.Write("a.txt", "alt");
    ActiveFileCalls().replaceFile = [](const wchar_t* replaced, const wchar_t*, const wchar_t*) {
        ::DeleteFileW(replaced);
        ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    };
    ActiveFileCalls().moveFileEx = [](const wchar_t*, const wchar_t*, DWORD) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    std::string message;
    try {
        WriteWholeFile(path, "neu");
    } catch (const Failure& failure) {
        message = failure.what();
    }
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(message.rfind("Datei " + path + " konnte nicht ersetzt werden", 0), 0u) << message;
    const std::vector<std::string> names = dir.Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsTemporaryName(names[0]));
    EXPECT_NE(message.find(names[0]), std::string::npos) << message;
    EXPECT_EQ(ReadBytes(dir / names[0]), "neu");
}

// From the last check until ReplaceFileW has put the replacement in place
// the file is held open, shared for reading and deleting only: another
// program that would write it meanwhile, and whose work the replacement
// would throw away, is refused.
TEST_F(WindowsWriteFailureTest, NoOtherProgramWritesBetweenTheLastCheckAndTheReplacement)
{
    const std::string path = dir.Write("a.txt", "alt");
    FileStamp stamp;
    ReadWholeFile(path, &stamp);
    bool otherWrote = true;
    ActiveFileCalls().replaceFile = [&](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
        OtherProgram other(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        otherWrote = other.Opened();
        if (otherWrote)
            other.Write("ARBEIT");
        return SystemFileCalls().replaceFile(replaced, replacement, backup);
    };
    WriteWholeFile(path, "neu", &stamp);
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_FALSE(otherWrote);
    EXPECT_EQ(ReadBytes(path), "neu");
    ExpectNoTemporary();
}

// Where neither the replacement nor the file can take the file's place
// after the file went to its backup name, both stay, and the message
// names the file and where its old and its new bytes are.
TEST_F(WindowsWriteFailureTest, OldAndNewBytesThatCannotTakeTheFilesPlaceStayAndAreNamed)
{
    const std::string path = dir.Write("a.txt", "alt");
    ActiveFileCalls().replaceFile = LeaveTheFileAsBackup;
    ActiveFileCalls().moveFileEx = [](const wchar_t*, const wchar_t*, DWORD) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    std::string message;
    try {
        WriteWholeFile(path, "neu");
    } catch (const Failure& failure) {
        message = failure.what();
    }
    ActiveFileCalls() = SystemFileCalls();
    const std::vector<std::string> names = dir.Names();
    ASSERT_EQ(names.size(), 2u) << message;
    const bool oldFirst = ReadBytes(dir / names[0]) == "alt";
    const std::string& old = names[oldFirst ? 0 : 1];
    const std::string& replacement = names[oldFirst ? 1 : 0];
    EXPECT_EQ(ReadBytes(dir / old), "alt");
    EXPECT_EQ(ReadBytes(dir / replacement), "neu");
    EXPECT_TRUE(IsTemporaryName(old));
    EXPECT_TRUE(IsTemporaryName(replacement));
    EXPECT_EQ(message, "Datei " + path + " konnte nicht ersetzt werden, ihr alter Inhalt steht in " + (dir / old) +
                           ", ihr neuer in " + (dir / replacement));
}

// Only a symbolic link or a junction at the file counts as a link; a file
// compressed by the system, deduplicated or kept in the cloud is a reparse
// point too, and is read. Wine makes no reparse points (its
// CreateSymbolicLinkW makes nothing, FSCTL_SET_REPARSE_POINT is refused),
// so the open handle's tag comes through the seam.
TEST_F(WindowsWriteFailureTest, OnlyALinkAtTheFileIsRefusedWhenReadingWithoutLinks)
{
    const std::string path = dir.Write("a.txt", "alt");
    const std::pair<DWORD, bool> cases[] = {
        {IO_REPARSE_TAG_SYMLINK, true}, {IO_REPARSE_TAG_MOUNT_POINT, true}, {IO_REPARSE_TAG_DEDUP, false},
        {IO_REPARSE_TAG_WOF, false},    {IO_REPARSE_TAG_CLOUD, false},      {IO_REPARSE_TAG_ONEDRIVE, false},
    };
    for (const auto& [reparseTag, link] : cases) {
        ActiveFileCalls().attributeTagOf = [tag = reparseTag](HANDLE, FILE_ATTRIBUTE_TAG_INFO* info) {
            info->FileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
            info->ReparseTag = tag;
            return TRUE;
        };
        FileStamp stamp;
        InodeId directory;
        if (link)
            EXPECT_EQ(CauseOf([&] { ReadWholeFileWithoutLinks(path, stamp, directory); }), ELOOP) << reparseTag;
        else
            EXPECT_EQ(ReadWholeFileWithoutLinks(path, stamp, directory), "alt") << reparseTag;
    }
}

// The tag decides, and the reparse bit must be there too; both the
// directory search and the reads judge by it.
TEST(WindowsReparsePointTest, OnlySymbolicLinksAndJunctionsLeadElsewhere)
{
    const struct {
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, true},
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_WOF, false},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD, false},
        {FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},  // a tag without the bit is no reparse point
        {FILE_ATTRIBUTE_ARCHIVE, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadsElsewhere(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
}

}  // namespace
}  // namespace wandlo
