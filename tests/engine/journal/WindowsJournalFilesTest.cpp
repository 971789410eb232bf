// The journal's steps on Windows' file systems: a run's manifest, held
// while the run lives, an original kept by a hard link, by a copy where no link can be made, each only while it is the
// file that was checked, and a run's directory that never replaces one.
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/JournalStore.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/JournalFiles.h"
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// Each char becomes one wchar_t with no UTF-8 decoding, which holds for ASCII only, so file names
// in these tests have to stay ASCII.
std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Asks Windows directly and not through ActiveFileCalls(), so a call replaced by a test can't
// change the answer. Files and directories both count.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file's volume and index, as the journal compares them.
FileStamp StampOf(const std::string& path)
{
    // The content is dropped; the read is made only for the stamp it fills in.
    FileStamp stamp;
    ReadWholeFile(path, &stamp);
    return stamp;
}

class WindowsJournalFilesTest : public ::testing::Test {
protected:
    // ActiveFileCalls() is shared by all tests of the process. GoogleTest runs TearDown even after
    // a failed ASSERT, so a replaced call never reaches the next test.
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    // The cause of the failure that `keep` throws; -1 when it throws none.
    static int CauseOf(const std::function<void()>& keep)
    {
        // Only a Failure is caught; another exception goes on to GoogleTest and fails the test. A
        // cause of 0 still means that something was thrown, which is why "nothing thrown" needs
        // -1.
        try {
            keep();
        } catch (const Failure& failure) {
            return failure.Cause();
        }
        return -1;
    }

    // Originals lie in `files`, what the journal makes lies in `runs`. Both must be on one volume,
    // or the hard link test can't make its link.
    TempDir files;
    TempDir runs;
};

// Each case with LOCALAPPDATA of its own; the user's is never used.
TEST_F(WindowsJournalFilesTest, TheJournalLivesInTheUsersLocalApplicationData)
{
    const char* before = std::getenv("LOCALAPPDATA");
    // Copied at once, since a later change of the environment may invalidate the pointer from
    // getenv. `before` is afterwards only compared with null, to tell an unset variable from an
    // empty one.
    const std::string saved = before ? before : "";
    test::SetEnvironment("LOCALAPPDATA", files.path());
    EXPECT_EQ(JournalStateDirectory(), files / "Wandlo");
    // A trailing backslash must not be doubled in the result.
    test::SetEnvironment("LOCALAPPDATA", files.path() + "\\");
    EXPECT_EQ(JournalStateDirectory(), files / "Wandlo");
    // A relative one is not taken: the system's own folder is.
    test::SetEnvironment("LOCALAPPDATA", "relativ");
    // The system's folder differs from machine to machine, so only its shape is checked: a drive
    // letter, then ":\" at positions 1 and 2, and the seven characters of "\Wandlo" at the end.
    const std::string known = JournalStateDirectory();
    EXPECT_EQ(known.find("relativ"), std::string::npos) << known;
    EXPECT_EQ(known.substr(1, 2), ":\\") << known;
    EXPECT_EQ(known.substr(known.size() - 7), "\\Wandlo") << known;
    if (before)
        test::SetEnvironment("LOCALAPPDATA", saved);
    else
        test::UnsetEnvironment("LOCALAPPDATA");
}

TEST_F(WindowsJournalFilesTest, TellsWhatStandsAtAPath)
{
    const std::string path = files.Write("a.txt", "alt\r\n");
    // The second name raises the link count of the file to the 2 expected below.
    ASSERT_TRUE(::CreateHardLinkW(Wide(files / "b.txt").c_str(), Wide(path).c_str(), nullptr));
    const std::optional<EntryFacts> file = EntryAt(path);
    ASSERT_TRUE(file);
    const FileStamp stamp = StampOf(path);
    EXPECT_EQ(file->id, (InodeId{stamp.device, stamp.inode}));
    EXPECT_TRUE(file->regular);
    EXPECT_FALSE(file->directory);
    // Three letters and CR LF make 5 bytes, so no line end was translated.
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->links, 2u);
    // The time of last write in seconds since 1970, as POSIX counts it.
    EXPECT_LE(file->modified, static_cast<std::int64_t>(std::time(nullptr)) + 1);
    // Windows counts file times from 1601. A time left on that base would lie centuries ahead and
    // break the upper bound; the lower one allows an hour for a file written just now.
    EXPECT_GT(file->modified, static_cast<std::int64_t>(std::time(nullptr)) - 3600);

    const std::optional<EntryFacts> directory = EntryAt(files.MakeDir("sub"));
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->directory);
    EXPECT_FALSE(directory->regular);

    // A path where nothing stands gives an empty optional, not a failure.
    EXPECT_FALSE(EntryAt(files / "fehlt"));
}

// Only a symbolic link or a junction is taken for a link, by the reparse
// tag of the handle; a file compressed by the system, deduplicated or kept
// in the cloud is a file, so its original is restored by an undo. Wine
// makes no reparse points: the tags come through the seam.
TEST_F(WindowsJournalFilesTest, TellsALinkByItsReparseTag)
{
    const std::string path = files.Write("a.txt", "alt");
    const std::string sub = files.MakeDir("sub");
    const struct {
        DWORD tag;
        bool link;
    } cases[] = {
        {IO_REPARSE_TAG_SYMLINK, true}, {IO_REPARSE_TAG_MOUNT_POINT, true}, {IO_REPARSE_TAG_DEDUP, false},
        {IO_REPARSE_TAG_WOF, false},    {IO_REPARSE_TAG_CLOUD, false},
    };
    for (const auto& c : cases) {
        // The tag is captured by value, because the replaced call is kept beyond this statement.
        // The real call runs first, so the other attributes stay true to the handle.
        ActiveFileCalls().attributeTagOf = [tag = c.tag](HANDLE file, FILE_ATTRIBUTE_TAG_INFO* info) {
            if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, info, sizeof *info))
                return FALSE;
            // The bit is added and not assigned: the directory bit must survive, or the file and
            // the directory could not be told apart.
            info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            info->ReparseTag = tag;
            return TRUE;
        };
        const std::optional<EntryFacts> file = EntryAt(path);
        ASSERT_TRUE(file);
        // A link is neither a file nor a directory. With the symlink tag both flags are false for
        // `path` and for `sub`; with the dedup tag `path` stays regular and `sub` stays a
        // directory.
        EXPECT_EQ(file->regular, !c.link) << std::hex << c.tag;
        EXPECT_FALSE(file->directory) << std::hex << c.tag;
        const std::optional<EntryFacts> directory = EntryAt(sub);
        ASSERT_TRUE(directory);
        EXPECT_EQ(directory->directory, !c.link) << std::hex << c.tag;
        EXPECT_FALSE(directory->regular) << std::hex << c.tag;
    }
}

TEST_F(WindowsJournalFilesTest, AManifestIsMadeNewAndGrowsByItsRecords)
{
    const std::string path = runs / "manifest";
    ManifestFile manifest;
    ASSERT_TRUE(manifest.Create(path));
    // A file written beside the manifest lies on the same volume and gives the device number to
    // compare with.
    EXPECT_EQ(manifest.Device(), StampOf(runs.Write("beside", "")).device);
    ASSERT_TRUE(manifest.Append("wandlo-run 1\n"));
    ASSERT_TRUE(manifest.Append("ok 0\n"));
    ASSERT_TRUE(manifest.SyncData());
    // 13 bytes of the first record and 5 of the second.
    EXPECT_EQ(manifest.Size(), 18u);
    manifest.Close();
    EXPECT_EQ(ReadBytes(path), "wandlo-run 1\nok 0\n");

    ManifestFile again;
    // Cleared first, so that EEXIST can only come from the call that follows. The other tests do
    // the same before they check errno.
    errno = 0;
    EXPECT_FALSE(again.Create(path));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadBytes(path), "wandlo-run 1\nok 0\n");
}

// A run under way is never pruned: its open manifest tells it.
TEST_F(WindowsJournalFilesTest, AManifestIsHeldWhileItsRunLives)
{
    const std::string path = runs / "manifest";
    {
        // The inner block bounds the life of the manifest. Its end alone, with no call of Close,
        // must let go of the file, as the check after the block shows.
        ManifestFile manifest;
        ASSERT_TRUE(manifest.Create(path));
        ASSERT_TRUE(manifest.Append("wandlo-run 1\n"));
        EXPECT_TRUE(ManifestHeld(path));
        // Readers that share it for writing read it meanwhile.
        const HANDLE reader = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        ::CloseHandle(reader);
    }
    EXPECT_FALSE(ManifestHeld(path));
    // No manifest at all counts as not held.
    EXPECT_FALSE(ManifestHeld(runs / "fehlt"));
}

TEST_F(WindowsJournalFilesTest, AManifestThatCannotBeSyncedSaysSo)
{
    ManifestFile manifest;
    ASSERT_TRUE(manifest.Create(runs / "manifest"));
    // Replaced only after Create, which thus ran on the real calls. The Windows error set here
    // must come out of SyncData as its errno counterpart, ENOSPC.
    ActiveFileCalls().flushFileBuffers = [](HANDLE) {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    errno = 0;
    EXPECT_FALSE(manifest.SyncData());
    EXPECT_EQ(errno, ENOSPC);
    ActiveFileCalls().writeFile = [](HANDLE, const void*, DWORD, DWORD*) {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    // errno still holds ENOSPC from the failed sync, so without this reset the check after Append
    // would prove nothing.
    errno = 0;
    EXPECT_FALSE(manifest.Append("ok 0\n"));
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(WindowsJournalFilesTest, AManifestIsReadWhileItsRunWritesIt)
{
    const std::string path = runs / "manifest";
    ManifestFile manifest;
    ASSERT_TRUE(manifest.Create(path));
    // 200 + 6 = 206 bytes. The manifest stays open for writing through all the reads below.
    ASSERT_TRUE(manifest.Append(std::string(200, 'k') + "end 1\n"));
    std::string text;
    int cause = 0;
    EXPECT_EQ(ReadManifestFile(path, text, cause), ManifestRead::Read);
    EXPECT_EQ(text, std::string(200, 'k') + "end 1\n");
    std::string tail;
    std::uint64_t size = 0;
    ASSERT_TRUE(ManifestTail(path, 128, tail, size));
    EXPECT_EQ(size, 206u);
    // The last 128 of 206 bytes are 122 times 'k' and the 6 bytes of the end record.
    EXPECT_EQ(tail, std::string(122, 'k') + "end 1\n");
    // Asking for more than the file holds gives the whole file.
    ASSERT_TRUE(ManifestTail(path, 1000, tail, size));
    EXPECT_EQ(tail, text);
}

TEST_F(WindowsJournalFilesTest, TellsWhyAManifestIsNotRead)
{
    std::string text;
    int cause = 0;
    EXPECT_EQ(ReadManifestFile(runs / "fehlt", text, cause), ManifestRead::Missing);
    EXPECT_EQ(ReadManifestFile(runs.MakeDir("verzeichnis"), text, cause), ManifestRead::NotFile);
    const std::string locked = runs.Write("gesperrt", "wandlo-run 1\n");
    // A share mode of 0 shuts out every other open while this handle lives.
    const HANDLE other =
        ::CreateFileW(Wide(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadManifestFile(locked, text, cause), ManifestRead::Unreadable);
    EXPECT_EQ(cause, kLockedByOtherProgram);
    std::string tail;
    std::uint64_t size = 0;
    // ManifestTail gives no cause: a locked file and a missing one both just return false.
    EXPECT_FALSE(ManifestTail(locked, 128, tail, size));
    ::CloseHandle(other);
    EXPECT_FALSE(ManifestTail(runs / "fehlt", 128, tail, size));
}

TEST_F(WindowsJournalFilesTest, KeepsTheOriginalByAHardLink)
{
    const std::string path = files.Write("a.txt", "alt\r\n");
    const FileStamp checked = StampOf(path);
    const std::string kept = runs / "0";
    ASSERT_TRUE(LinkChecked({path, checked, path}, kept));
    const FileStamp link = StampOf(kept);
    // The same volume and index prove a second name of one file; equal bytes alone would also fit
    // a copy.
    EXPECT_EQ(link.device, checked.device);
    EXPECT_EQ(link.inode, checked.inode);
    EXPECT_EQ(ReadBytes(kept), "alt\r\n");
    EXPECT_EQ(ReadBytes(path), "alt\r\n");
}

// Another volume and FAT refuse a hard link: the original is copied then,
// whole, into a file of its own.
TEST_F(WindowsJournalFilesTest, CopiesTheOriginalWhereNoLinkCanBeMade)
{
    const struct {
        const char* what;
        DWORD error;
    } cases[] = {{"another volume", ERROR_NOT_SAME_DEVICE}, {"FAT", ERROR_INVALID_FUNCTION}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 100003 bytes end in letters of their own, so a copy that stops early or loses its
        // last piece is noticed.
        const std::string path = files.Write(std::string(c.what) + ".txt", std::string(100000, 'x') + "alt");
        const FileStamp checked = StampOf(path);
        const std::string kept = runs / c.what;
        const DWORD error = c.error;
        ActiveFileCalls().createHardLink = [error](const wchar_t*, const wchar_t*) {
            ::SetLastError(error);
            return FALSE;
        };
        // These errors make LinkChecked return false instead of throwing, which tells the caller
        // to go on to CopyChecked. The name must still be free then, since a copy refuses one that
        // is taken.
        ASSERT_FALSE(LinkChecked({path, checked, path}, kept));
        EXPECT_FALSE(Exists(kept));
        CopyChecked({path, checked, path}, kept);
        EXPECT_EQ(ReadBytes(kept), std::string(100000, 'x') + "alt");
        // A different index shows that the copy is a file of its own and no second name of the
        // original.
        EXPECT_NE(StampOf(kept).inode, checked.inode);
        EXPECT_EQ(ReadBytes(path), std::string(100000, 'x') + "alt");
    }
}

// A file that is no longer the one checked (another took its name) is not
// kept in its place, and nothing of it stays in the run.
TEST_F(WindowsJournalFilesTest, KeepsNoFileButTheOneChecked)
{
    const std::string path = files.Write("a.txt", "alt");
    // The stamp of another file stands in for a swap between the check and the keeping.
    const FileStamp checked = StampOf(files.Write("other.txt", "anders"));
    const std::string linked = runs / "linked";
    const std::string copied = runs / "copied";
    // 0 and not -1: a Failure was thrown, but no system call failed. A LinkChecked that merely
    // returned false would give -1 here.
    EXPECT_EQ(CauseOf([&] { LinkChecked({path, checked, path}, linked); }), 0);
    EXPECT_EQ(CauseOf([&] { CopyChecked({path, checked, path}, copied); }), 0);
    EXPECT_FALSE(Exists(linked));
    EXPECT_FALSE(Exists(copied));
    EXPECT_EQ(ReadBytes(path), "alt");
}

TEST_F(WindowsJournalFilesTest, ACopyThatCannotBeMadeWholeLeavesNothing)
{
    const std::string path = files.Write("a.txt", "alt");
    const FileStamp checked = StampOf(path);
    {
        SCOPED_TRACE("the flush fails");
        ActiveFileCalls().flushFileBuffers = [](HANDLE) {
            ::SetLastError(ERROR_DISK_FULL);
            return FALSE;
        };
        EXPECT_EQ(CauseOf([&] { CopyChecked({path, checked, path}, runs / "flushed"); }), ENOSPC);
        EXPECT_FALSE(Exists(runs / "flushed"));
        // The next blocks need the real calls again, before TearDown would restore them.
        ActiveFileCalls() = SystemFileCalls();
    }
    {
        SCOPED_TRACE("another program writes the file");
        // This handle lets others read and write beside it, so the refusal arises from what the
        // copy's own open asks for or shares.
        const HANDLE other = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CauseOf([&] { CopyChecked({path, checked, path}, runs / "locked"); }), kLockedByOtherProgram);
        ::CloseHandle(other);
        EXPECT_FALSE(Exists(runs / "locked"));
    }
    {
        SCOPED_TRACE("the copy's name is taken");
        const std::string taken = runs.Write("taken", "schon da");
        // Cleaning up after a failed copy may remove only a file that the copy made itself; this
        // one was there before and must keep its content.
        EXPECT_EQ(CauseOf([&] { CopyChecked({path, checked, path}, taken); }), EEXIST);
        EXPECT_EQ(ReadBytes(taken), "schon da");
    }
    EXPECT_EQ(ReadBytes(path), "alt");
}

TEST_F(WindowsJournalFilesTest, ANewRunsDirectoryIsMadeUnderANameOfItsOwn)
{
    // The argument is template and result in one: the six X at its end are replaced in place, so
    // both calls start from the same text and end with different names.
    std::string first = runs / ".new-XXXXXX";
    std::string second = first;
    ASSERT_TRUE(MakeNewDirectory(first));
    ASSERT_TRUE(MakeNewDirectory(second));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.substr(0, first.size() - 6), runs / ".new-");
    EXPECT_EQ(first.find('X'), std::string::npos) << first;
    EXPECT_EQ(runs.Names().size(), 2u);
    EXPECT_TRUE(EntryAt(first)->directory);

    // The parent is missing and is not made along the way.
    std::string missing = runs / "fehlt\\.new-XXXXXX";
    errno = 0;
    EXPECT_FALSE(MakeNewDirectory(missing));
    EXPECT_EQ(errno, ENOENT);

    const std::string manifest = runs.Write(NameOf(first) + "\\manifest", "wandlo-run 1\n");
    // A directory that still holds something is left as it is, without an error to handle. Only
    // after its manifest is removed does the same call take it away.
    RemoveEmptyDirectory(first);
    EXPECT_TRUE(EntryAt(first));
    RemoveFile(manifest);
    RemoveEmptyDirectory(first);
    EXPECT_FALSE(EntryAt(manifest));
    EXPECT_FALSE(EntryAt(first));
}

TEST_F(WindowsJournalFilesTest, ARunsDirectoryTakesNoNameThatIsTaken)
{
    runs.Write("new\\manifest", "neu");
    runs.Write("1\\manifest", "alt");
    errno = 0;
    // Windows could not tell the two runs apart afterwards, so the target must stay untouched and
    // the source must remain; the next rename, to a free name, uses that same source.
    EXPECT_EQ(RenameNoReplace(runs / "new", runs / "1"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadBytes(runs / "1\\manifest"), "alt");
    ASSERT_EQ(RenameNoReplace(runs / "new", runs / "2"), 0);
    EXPECT_EQ(ReadBytes(runs / "2\\manifest"), "neu");
    EXPECT_FALSE(Exists(runs / "new"));
}

TEST_F(WindowsJournalFilesTest, TellsTheFreeSpaceOfTheJournalsVolume)
{
    EXPECT_GT(FreeSpace(runs.path()), 0u);
    // A path that can't be asked about gives 0 and no failure, so a caller can't tell it from a
    // full volume.
    EXPECT_EQ(FreeSpace(runs / "fehlt\\nicht-da"), 0u);
}

}  // namespace
}  // namespace wandlo
