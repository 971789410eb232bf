#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/journal/JournalManifest.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/FileIdentity.h"
#include "support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <utility>
#include <grp.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// Every test starts on the real system calls, with a state directory of
// its own for the originals kept by in-place writes.
// A kill cuts a write between the kernel's pages, never within one: the
// length of the part of `size` bytes that a write cut short has written.
std::size_t BetweenPages(std::size_t size) { return size / 4096 * 4096; }

class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override { ActiveFileCalls() = SystemFileCalls(); }
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    ino_t Inode(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // What the state directory holds but the records of temporaries.
    std::vector<std::string> KeptCopies(const std::string& directory = "wandlo")
    {
        if (!std::filesystem::exists(state / directory))
            return {};
        std::vector<std::string> names = state.Names(directory);
        names.erase(std::remove(names.begin(), names.end(), "temps"), names.end());
        return names;
    }

    // The identity of the file `path` names now.
    FileIdentity IdentityNow(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0) << path;
        const FileIdentity identity = IdentityOf(fd, st);
        ::close(fd);
        return identity;
    }

    // A file holding `now`, with the kept copy of an in-place write from
    // `original` to `replacement`: recovery gives `outcome`, the file the
    // original, the replacement or (changed since) `now` untouched, and the
    // copy stays only with a changed file.
    void ExpectRecoveryOf(const std::string& now, const std::string& original, const std::string& replacement,
                          Recovery outcome, const char* name)
    {
        const std::string a = dir.Write("a.txt", now);
        LeaveKeptCopy(a, original, replacement);
        const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
        ASSERT_EQ(done.size(), 1u) << name;
        EXPECT_EQ(done[0].outcome, outcome) << name;
        const bool changed = outcome == Recovery::Changed;
        const std::string& expected = changed ? now : outcome == Recovery::WasComplete ? replacement : original;
        EXPECT_TRUE(ReadBytes(a) == expected) << name;
        EXPECT_EQ(KeptCopies().size(), changed ? 1u : 0u) << name;
        for (const std::string& copy : KeptCopies())
            ::unlink((state / "wandlo/" + copy).c_str());
    }

    // What a write killed after its copy was complete leaves: the copy,
    // which no process holds any more, for the file `target` names now.
    void LeaveKeptCopy(const std::string& target, std::string_view original, std::string_view replacement)
    {
        LeaveKeptCopy(target, IdentityNow(target), original, replacement);
    }
    void LeaveKeptCopy(const std::string& target, const FileIdentity& identity, std::string_view original,
                       std::string_view replacement)
    {
        KeptOriginal kept(target, target, identity, original, replacement);
    }

    std::string WriteMessage(const std::string& path, const std::string& bytes)
    {
        try {
            WriteWholeFile(path, bytes);
        } catch (const Failure& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir;
    test::StateHome state;
};

TEST_F(FileAccessTest, ReplacesContentKeepingModeAndLeavesNoTemporaryFile)
{
    const std::string f = dir.Write("f.txt", "old");
    ::chmod(f.c_str(), 0640);
    WriteWholeFile(f, "new");
    EXPECT_EQ(ReadBytes(f), "new");
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
}

TEST_F(FileAccessTest, RootKeepsTheOwnerAndThenTheSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file another owner";
    const std::string f = dir.Write("f.txt", "old");
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    ::chmod(f.c_str(), 02750);
    WriteWholeFile(f, "new");
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST_F(FileAccessTest, KeepsExtendedAttributesWhereTheFileSystemHasThem)
{
    const std::string f = dir.Write("f.txt", "old");
    if (::setxattr(f.c_str(), "user.wandlo", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    WriteWholeFile(f, "new");
    char value[4] = {};
    EXPECT_EQ(::getxattr(f.c_str(), "user.wandlo", value, sizeof value), 1);
    EXPECT_EQ(value[0], '1');
}

TEST_F(FileAccessTest, CreatesANewFileWithTheUsualMode)
{
    const std::string f = dir / "new.txt";
    const mode_t old = ::umask(022);
    WriteWholeFile(f, "x");
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(WriteMessage(dir / "no/such/dir.txt", "x"), "Datei " + (dir / "no/such/dir.txt") + " kann nicht erstellt werden");
}

// Calls that fail; each fault is made afresh for its case.
FileCalls FailingWrite()
{
    FileCalls calls = SystemFileCalls();
    calls.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
    return calls;
}
// One byte, then nothing more: the disk is full.
FileCalls ShortThenZeroWrite()
{
    FileCalls calls = SystemFileCalls();
    calls.write = [first = true](int fd, const void* data, size_t size) mutable -> ssize_t {
        first = !first;
        return first ? 0 : ::write(fd, data, size > 1 ? 1 : size);
    };
    return calls;
}
FileCalls FailingSync()
{
    FileCalls calls = SystemFileCalls();
    calls.fdatasync = [](int) { errno = EIO; return -1; };
    return calls;
}
FileCalls FailingClose()
{
    FileCalls calls = SystemFileCalls();
    calls.close = [](int fd) { ::close(fd); errno = EIO; return -1; };
    return calls;
}
FileCalls FailingRename(int cause)
{
    FileCalls calls = SystemFileCalls();
    calls.renameat = [cause](int, const char*, int, const char*) { errno = cause; return -1; };
    return calls;
}

TEST_F(FileAccessTest, InjectedFaultsLeaveTheTargetAsItWas)
{
    const struct {
        const char* name;
        FileCalls calls;
        const char* message;  // "%s" stands for the path
    } faults[] = {
        {"write", FailingWrite(), "Stream-Write-Fehler"},
        {"short write", ShortThenZeroWrite(), "Stream-Write-Fehler"},
        {"sync", FailingSync(), "Stream-Write-Fehler"},
        {"close", FailingClose(), "Stream-Write-Fehler"},
        {"rename across devices", FailingRename(EXDEV), "Datei %s kann nicht erstellt werden"},
    };
    for (const auto& fault : faults) {
        const std::string f = dir.Write("f.txt", "original");
        ActiveFileCalls() = fault.calls;
        std::string expected = fault.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, f);
        EXPECT_EQ(WriteMessage(f, "a new and longer content"), expected) << fault.name;
        ActiveFileCalls() = SystemFileCalls();
        EXPECT_EQ(ReadBytes(f), "original") << fault.name;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << fault.name;
    }
}

TEST_F(FileAccessTest, InterruptedWritesAreResumed)
{
    const std::string f = dir.Write("f.txt", "old");
    ActiveFileCalls().write = [calls = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
        if (++calls % 2) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size > 2 ? 2 : size);
    };
    WriteWholeFile(f, "0123456789");
    EXPECT_EQ(ReadBytes(f), "0123456789");
}

// A crash right after a run must find each file old or new, never empty:
// the data is synced before it counts.
TEST_F(FileAccessTest, NewBytesAreSyncedBeforeTheyReplaceTheFile)
{
    std::vector<std::string> events;
    auto& calls = ActiveFileCalls();
    calls.write = [&](int fd, const void* data, size_t size) {
        events.push_back("write");
        return ::write(fd, data, size);
    };
    calls.fdatasync = [&](int fd) {
        events.push_back("sync");
        return ::fdatasync(fd);
    };
    calls.renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
        events.push_back("rename");
        return ::renameat(fromDir, from, toDir, to);
    };
    const std::string f = dir.Write("f.txt", "old");
    WriteWholeFile(f, "new");
    EXPECT_EQ(events, (std::vector<std::string>{"write", "sync", "rename"}));

    events.clear();
    ASSERT_EQ(::link(f.c_str(), (dir / "g.txt").c_str()), 0);
    WriteWholeFile(f, "in place");
    // the kept original, its proof of being complete, then the file itself
    EXPECT_EQ(events, (std::vector<std::string>{"write", "write", "sync", "write", "sync", "write", "sync"}));
    EXPECT_EQ(ReadBytes(dir / "g.txt"), "in place");
    EXPECT_TRUE(KeptCopies().empty());

    events.clear();
    WriteWholeFile(dir / "made.txt", "made");
    EXPECT_EQ(events, (std::vector<std::string>{"write", "sync"}));
}

// Names and paths at the system's limits still get a replacement of their
// own: the temporary name is short and made relative to the directory.
TEST_F(FileAccessTest, LongNamesAndPathsAreStillReplacedNotWrittenInPlace)
{
    std::string sub;
    while (dir.path().size() + sub.size() < PATH_MAX - 200)
        sub += (sub.empty() ? "" : "/") + std::string(200, 'd');
    const std::string deep = dir.MakeDir(sub);
    const std::string atPathMax = deep + "/" + std::string(PATH_MAX - 10 - deep.size() - 1, 'f');
    test::WriteBytes(atPathMax, "old");
    const std::string cases[] = {dir.Write(std::string(250, 'n'), "old"), atPathMax};
    for (const std::string& f : cases) {
        const ino_t before = Inode(f);
        ASSERT_NE(before, 0u) << f.size();
        WriteWholeFile(f, "new");
        EXPECT_EQ(ReadBytes(f), "new");
        EXPECT_NE(Inode(f), before) << "written in place: " << f.size();
    }
}

TEST_F(FileAccessTest, AFileSizeLimitGivesStreamWriteError)
{
    const std::string f = dir.Write("f.txt", "original");
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteWholeFile(f, std::string(5000, 'x'));
        } catch (const Failure& e) {
            ::_exit(std::string(e.what()) == "Stream-Write-Fehler" ? 0 : 2);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(f), "original");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
}

// A real full disk: a tmpfs of 64 KiB.
TEST_F(FileAccessTest, AFullFileSystemGivesStreamWriteError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string disk = dir.MakeDir("disk");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    const std::string f = disk + "/f.txt";
    test::WriteBytes(f, std::string(20000, 'o'));
    const std::string message = WriteMessage(f, std::string(60000, 'n'));
    const std::string after = ReadBytes(f);
    const std::vector<std::string> names = dir.Names("disk");
    ::umount(disk.c_str());
    EXPECT_EQ(message, "Stream-Write-Fehler");
    EXPECT_EQ(after, std::string(20000, 'o'));
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

// No inode left for a replacement: the file is written in place, safely.
TEST_F(FileAccessTest, AFileSystemWithoutAFreeInodeGetsTheFileWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string disk = dir.MakeDir("disk");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0)
        GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    const std::string f = disk + "/f.txt";
    test::WriteBytes(f, "old");
    for (int i = 0; i < 5; ++i)  // until no inode is left
        ::close(::open((disk + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
    const std::string message = WriteMessage(f, "new");
    const std::string after = ReadBytes(f);
    const ino_t inode = Inode(f);
    const std::vector<std::string> names = dir.Names("disk");
    ::umount(disk.c_str());
    EXPECT_EQ(message, "");
    EXPECT_EQ(after, "new");
    EXPECT_NE(inode, 0u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "f.txt"), 1);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return IsTemporaryName(n); }));
    EXPECT_TRUE(KeptCopies().empty());
}

TEST_F(FileAccessTest, ReadOnlyFilesAreRefusedAlsoForRoot)
{
    const std::string f = dir.Write("f.txt", "original");
    ::chmod(f.c_str(), 0444);
    EXPECT_EQ(WriteMessage(f, "new"), "Datei " + f + " kann nicht erstellt werden");
    EXPECT_EQ(ReadBytes(f), "original");
}

TEST_F(FileAccessTest, LinksAreFollowedAndCyclesFail)
{
    const std::string target = dir.Write("sub/target.txt", "old");
    ::symlink("sub/target.txt", (dir / "l1").c_str());
    ::symlink("l1", (dir / "l2").c_str());
    WriteWholeFile(dir / "l2", "new");
    EXPECT_EQ(ReadBytes(target), "new");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "l2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ::symlink("c2", (dir / "c1").c_str());
    ::symlink("c1", (dir / "c2").c_str());
    EXPECT_EQ(WriteMessage(dir / "c1", "x"), "Datei " + (dir / "c1") + " kann nicht erstellt werden");
    EXPECT_THROW(ReadWholeFile(dir / "c1"), Failure);

    ::symlink("made.txt", (dir / "dangling").c_str());
    WriteWholeFile(dir / "dangling", "made");
    EXPECT_EQ(ReadBytes(dir / "made.txt"), "made");
}

TEST_F(FileAccessTest, HardLinkedFilesAreWrittenInPlaceAndRestoredOnFailure)
{
    const std::string a = dir.Write("a.txt", "original");
    const std::string b = dir / "b.txt";
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    WriteWholeFile(a, "new");
    EXPECT_EQ(ReadBytes(b), "new");

    // The kept copy takes three writes (its header, the original, its
    // proof); the file's own write then stores a few bytes and fails, once;
    // the restore runs on the real calls.
    ActiveFileCalls().write = [calls = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
        ++calls;
        if (calls == 4)
            return ::write(fd, data, std::min<size_t>(size, 4));
        if (calls == 5) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    EXPECT_EQ(WriteMessage(a, "much longer content"), "Stream-Write-Fehler");
    EXPECT_EQ(ReadBytes(b), "new");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(KeptCopies().empty());
}

// A process killed in the middle of an in-place write leaves a kept
// original; recovery puts the file back, or sees that the write was done.
TEST_F(FileAccessTest, AnInPlaceWriteKilledMidwayIsFoundAndRecovered)
{
    enum Moment { kMidWrite, kAfterSync };
    for (Moment moment : {kMidWrite, kAfterSync}) {
        const std::string a = dir.Write("a.txt", std::string(10000, 'o'));
        const std::string b = dir / "b.txt";
        ::unlink(b.c_str());
        ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            auto& calls = ActiveFileCalls();
            calls.write = [moment, n = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
                if (++n == 4 && moment == kMidWrite) {  // header, original, proof, then the new bytes
                    (void)!::write(fd, data, BetweenPages(size / 2));
                    ::kill(::getpid(), SIGKILL);
                }
                return ::write(fd, data, size);
            };
            calls.fdatasync = [moment, n = 0](int fd) mutable {
                const int result = ::fdatasync(fd);
                if (++n == 3 && moment == kAfterSync)  // the copy's bytes, its proof, then the file
                    ::kill(::getpid(), SIGKILL);
                return result;
            };
            WriteWholeFile(a, std::string(10000, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << moment;
        const std::vector<InterruptedWrite> found = FindInterruptedWrites();
        ASSERT_EQ(found.size(), 1u) << moment;
        EXPECT_EQ(found[0].target, a);
        const std::vector<RecoveredWrite> recovered = RecoverInterruptedWrites();
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].outcome, moment == kMidWrite ? Recovery::Restored : Recovery::WasComplete);
        EXPECT_EQ(ReadBytes(b), std::string(10000, moment == kMidWrite ? 'o' : 'n'));
        EXPECT_TRUE(KeptCopies().empty());
        EXPECT_TRUE(FindInterruptedWrites().empty());
    }
}

// A half-written file is not worked on again until its original is back:
// building on it would keep the damage, and putting the original back
// afterwards would throw the new work away.
TEST_F(FileAccessTest, AFileWhoseWriteWasInterruptedIsRefusedUntilRecovered)
{
    const std::string original(5000, 'o'), replacement(5000, 'n');
    const std::string a = dir.Write("a.txt", replacement.substr(0, 4096) + original.substr(4096));
    LeaveKeptCopy(a, original, replacement);
    try {
        WriteWholeFile(a, "another run's bytes");
        ADD_FAILURE() << "written over an interrupted write";
    } catch (const Failure& e) {
        EXPECT_EQ(e.Cause(), ENOTRECOVERABLE);
    }
    EXPECT_EQ(ReadBytes(a), replacement.substr(0, 4096) + original.substr(4096));
    ASSERT_EQ(RecoverInterruptedWrites().size(), 1u);
    EXPECT_EQ(ReadBytes(a), original);
    WriteWholeFile(a, "another run's bytes");
    EXPECT_EQ(ReadBytes(a), "another run's bytes");
}

// What an interrupted overwrite can leave: the new bytes from the start,
// the original's past them. Anything else was changed since, by hand or by
// another program, and recovery keeps that change and the kept copy.
TEST_F(FileAccessTest, RecoveryLeavesAFileThatWasChangedSinceTheInterruption)
{
    const std::string original = "the original, twenty-nine b.";
    const std::string replacement = "short";
    const struct {
        const char* name;
        std::string now;
        Recovery outcome;
    } cases[] = {
        {"new bytes over the start", "short" + original.substr(5), Recovery::Restored},
        {"nothing written yet", original, Recovery::NotStarted},
        {"written and cut", replacement, Recovery::WasComplete},
        {"saved shorter by hand", "edited by hand", Recovery::Changed},
        {"grown past both", original + " and more", Recovery::Changed},
        {"tail changed", "short" + original.substr(5, 10) + std::string(original.size() - 15, 'x'), Recovery::Changed},
    };
    for (const auto& c : cases)
        ExpectRecoveryOf(c.now, original, replacement, c.outcome, c.name);
}

// When the new bytes are longer, an interrupted write leaves the file
// between the two sizes: the new bytes from the start, then the
// original's as far as they reach. A file of such a size that holds other
// bytes, such as the user's own text written into it since, is no
// interrupted write: it is kept as it is and named, and so is the copy.
TEST_F(FileAccessTest, RecoveryKeepsWhatTheUserPutIntoAFileWhoseLongerWriteWasCut)
{
    const auto lines = [](const char* text, std::size_t size) {
        std::string bytes;
        for (int i = 0; bytes.size() < size; ++i)
            bytes += text + std::to_string(i) + "\n";
        return bytes;
    };
    const std::string original = lines("line of the original ", 3 << 20);
    const std::string replacement = lines("LINE OF THE LONGER REPLACEMENT ", 5 << 20);
    const std::string own = lines("the user's own line ", 4 << 20);
    const std::size_t half = BetweenPages(original.size() / 2);
    std::string oneLineChanged = replacement.substr(0, half) + original.substr(half);
    oneLineChanged.replace(half + (1 << 20), 4, "EDIT");
    std::string editPastTheCut = replacement.substr(0, half) + original.substr(half);
    editPastTheCut.replace(half + 100, 4, "EDIT");
    std::string editBeforeTheCut = replacement.substr(0, half) + original.substr(half);
    editBeforeTheCut.replace(half - 100, 4, "EDIT");
    std::string editAtTheEnd = replacement;
    editAtTheEnd.replace(replacement.size() - 10, 4, "EDIT");
    const std::string pastTheEnd = replacement.substr(0, BetweenPages(original.size() + 12345));
    const struct {
        const char* name;
        std::string now;
        Recovery outcome;
    } cases[] = {
        {"new bytes over the start", replacement.substr(0, half) + original.substr(half), Recovery::Restored},
        {"new bytes past the original's end", pastTheEnd, Recovery::Restored},
        {"written to the end", replacement, Recovery::WasComplete},
        {"the user's text in its place", own, Recovery::Changed},
        {"the user's text over the start", own.substr(0, half) + original.substr(half), Recovery::Changed},
        {"the user's text past the new bytes", replacement.substr(0, half) + own.substr(half), Recovery::Changed},
        {"a line changed behind the new bytes", oneLineChanged, Recovery::Changed},
        {"a recovery cut short", original.substr(0, half) + replacement.substr(half, half) + original.substr(2 * half),
         Recovery::Restored},
        {"an edit just past the cut", editPastTheCut, Recovery::Changed},
        {"an edit just before the cut", editBeforeTheCut, Recovery::Changed},
        {"an edit in the last block of the finished file", editAtTheEnd, Recovery::Changed},
        {"the user's line appended past the new bytes", pastTheEnd + "appended\n", Recovery::Changed},
        // Shorter than the original, which this write never cuts: each of
        // its blocks is the original's or the new bytes', yet it was cut
        // by someone else.
        {"cut to a page of the original", original.substr(0, half), Recovery::Changed},
        {"the new bytes cut at a page", replacement.substr(0, half), Recovery::Changed},
    };
    for (const auto& c : cases)
        ExpectRecoveryOf(c.now, original, replacement, c.outcome, c.name);
}

// ext4 gives a freed inode number to the next new file at once. A copy
// knows its file by its birth time and inode generation too, so that it is
// never taken for a later file with the same number: not written over it,
// nor refusing writes to it.
TEST_F(FileAccessTest, ACopyIsNotTakenForALaterFileWithTheSameInodeNumber)
{
    const std::string original = "the original bytes of the earlier file";
    const std::string replacement = "NEW bytes of the earlier file, longer than its original";
    const std::string later = replacement.substr(0, 10) + original.substr(10);  // as an interrupted write leaves
    const std::string a = dir.Write("a.txt", later);
    FileIdentity earlier = IdentityNow(a);
    if (!earlier.birth && !earlier.generation)
        GTEST_SKIP() << "this file system has neither birth times nor inode generations";
    if (earlier.birth)
        *earlier.birth -= 1;
    if (earlier.generation)
        *earlier.generation += 1;
    LeaveKeptCopy(a, earlier, original, replacement);
    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Recovery::Left);
    EXPECT_EQ(ReadBytes(a), later);
    EXPECT_EQ(KeptCopies().size(), 1u);
    EXPECT_EQ(WriteMessage(a, "the next run's bytes"), "");
    EXPECT_EQ(ReadBytes(a), "the next run's bytes");
}

// Whether `fd` is open on the file that `path` names.
bool IsOpenOn(int fd, const std::string& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Whether `fd` is open on a file in `directory`.
bool IsOpenIn(int fd, const std::string& directory)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)).rfind(directory + "/", 0) == 0;
}

// A write in place killed at any stage loses nothing: the file ends with
// all its original bytes or all its new ones, under both names. A copy cut
// short means the file was never touched: it goes, whether --recover or
// the next write finds it, and is never written over the file. The new
// bytes are as long as the old, so a short copy also looks like a write
// that stopped before its end.
TEST_F(FileAccessTest, AnInPlaceWriteKilledAtAnyStageLosesNothing)
{
    enum Stage { kDuringCopy, kCopyNotProven, kCopyDone, kDuringWrite, kWriteDone };
    enum Then { kRecover, kWriteAgain };
    const struct {
        const char* name;
        Stage stage;
        Then then;
        std::size_t found;  // interrupted writes found afterwards
        Recovery outcome;
    } cases[] = {
        {"during the copy, then --recover", kDuringCopy, kRecover, 0, Recovery::NotStarted},
        {"during the copy, then a write", kDuringCopy, kWriteAgain, 0, Recovery::NotStarted},
        {"before the copy's proof, then --recover", kCopyNotProven, kRecover, 0, Recovery::NotStarted},
        {"before the copy's proof, then a write", kCopyNotProven, kWriteAgain, 0, Recovery::NotStarted},
        {"after the copy", kCopyDone, kRecover, 1, Recovery::NotStarted},
        {"during the write in place", kDuringWrite, kRecover, 1, Recovery::Restored},
        {"after the write in place", kWriteDone, kRecover, 1, Recovery::WasComplete},
    };
    std::string original;
    for (int i = 0; original.size() < (1 << 20); ++i)
        original += "line " + std::to_string(i) + " of the original\n";
    const std::string replacement(original.size(), 'n');
    const std::string keptIn = state / "wandlo";
    for (const auto& c : cases) {
        const std::string a = dir.Write("a.txt", original);
        const std::string b = dir / "b.txt";
        ::unlink(b.c_str());
        ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            FileCalls& calls = ActiveFileCalls();
            calls.write = [&, stage = c.stage](int fd, const void* data, size_t size) -> ssize_t {
                const bool copying = IsOpenIn(fd, keptIn) && size == original.size();
                if ((stage == kDuringCopy && copying) || (stage == kDuringWrite && IsOpenOn(fd, a))) {
                    (void)!::write(fd, data, BetweenPages(size / 2));
                    ::kill(::getpid(), SIGKILL);
                }
                if (stage == kCopyDone && IsOpenOn(fd, a))
                    ::kill(::getpid(), SIGKILL);
                return ::write(fd, data, size);
            };
            calls.fdatasync = [&, stage = c.stage](int fd) {
                const int result = ::fdatasync(fd);
                if ((stage == kCopyNotProven && IsOpenIn(fd, keptIn)) || (stage == kWriteDone && IsOpenOn(fd, a)))
                    ::kill(::getpid(), SIGKILL);
                return result;
            };
            WriteWholeFile(a, replacement);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(FindInterruptedWrites().size(), c.found) << c.name;
        const bool written = c.outcome == Recovery::WasComplete;
        if (c.then == kRecover) {
            const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
            ASSERT_EQ(done.size(), 1u) << c.name;
            EXPECT_EQ(done[0].outcome, c.outcome) << c.name;
            EXPECT_EQ(done[0].write.target, a) << c.name;
            EXPECT_TRUE(ReadBytes(a) == (written ? replacement : original)) << c.name;
        } else {
            EXPECT_EQ(WriteMessage(a, "the next run's bytes"), "") << c.name;
            EXPECT_EQ(ReadBytes(a), "the next run's bytes") << c.name;
        }
        EXPECT_EQ(ReadBytes(b), ReadBytes(a)) << c.name;
        EXPECT_TRUE(KeptCopies().empty()) << c.name;
    }
}

// Waits until the state directory's last change lies well in the past, as
// it does in a long run, where a look at it may be taken for the next.
void LetStateDirectoryAge(const std::string& path)
{
    for (;;) {
        struct stat st {};
        struct timespec now {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        ::clock_gettime(CLOCK_REALTIME, &now);
        const bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
        const double age = double(now.tv_sec - st.st_ctim.tv_sec) + double(now.tv_nsec - st.st_ctim.tv_nsec) / 1e9;
        if (age > (fine ? 0.3 : 3.5))
            return;
        ::usleep(50000);
    }
}

// The state directory is looked at for every file written; a copy that a
// write killed meanwhile leaves, after other files were written, is seen
// all the same: left at once, or held by its live process first and left
// when that process is killed.
TEST_F(FileAccessTest, AnInterruptedWriteLeftDuringARunIsSeen)
{
    for (const bool heldFirst : {false, true}) {
        const std::string how = heldFirst ? "held by its process first" : "left at once";
        const std::string original(5000, 'o'), replacement(5000, 'n');
        const std::string halfWritten = replacement.substr(0, 4096) + original.substr(4096);
        const std::string a = dir.Write("a.txt", halfWritten);
        const std::string b = dir.Write("b.txt", "b");
        WriteWholeFile(b, "b1");
        LetStateDirectoryAge(state / "wandlo");
        WriteWholeFile(b, "b2");
        WriteWholeFile(b, "b3");
        if (!heldFirst) {
            LeaveKeptCopy(a, original, replacement);
        } else {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const FileIdentity identity = IdentityNow(a);
            const pid_t child = ::fork();
            if (child == 0) {
                KeptOriginal kept(a, a, identity, original, replacement);
                (void)!::write(ready[1], "r", 1);
                ::pause();
                ::_exit(0);
            }
            char r = 0;
            ASSERT_EQ(::read(ready[0], &r, 1), 1) << how;
            ::close(ready[0]);
            ::close(ready[1]);
            WriteWholeFile(b, "b4");
            LetStateDirectoryAge(state / "wandlo");
            WriteWholeFile(b, "b5");
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        try {
            WriteWholeFile(a, "another run's bytes");
            ADD_FAILURE() << "written over an interrupted write, " << how;
        } catch (const Failure& e) {
            EXPECT_EQ(e.Cause(), ENOTRECOVERABLE) << how;
        }
        EXPECT_EQ(ReadBytes(a), halfWritten) << how;
        ASSERT_EQ(RecoverInterruptedWrites().size(), 1u) << how;
        EXPECT_EQ(ReadBytes(a), original) << how;
        EXPECT_TRUE(KeptCopies().empty()) << how;
        EXPECT_EQ(ReadBytes(b), heldFirst ? "b5" : "b3") << how;
    }
}

// A copy that another process still holds is a write under way, not an
// interrupted one: no one else takes it, or puts it back meanwhile.
TEST_F(FileAccessTest, ACopyStillHeldIsNoInterruptedWrite)
{
    const std::string a = dir.Write("a.txt", "old");
    KeptOriginal kept(a, a, IdentityNow(a), "old", "new");
    test::WriteBytes(a, "new");
    EXPECT_TRUE(FindInterruptedWrites().empty());
    EXPECT_TRUE(RecoverInterruptedWrites().empty());
    EXPECT_TRUE(DropUnstartedWrites().empty());
    EXPECT_EQ(ReadBytes(a), "new");
    EXPECT_EQ(KeptCopies().size(), 1u);
    kept.Discard();
    EXPECT_TRUE(KeptCopies().empty());
}

// A copy of an older form: the first, whose header proves nothing about
// its length, and the second, proven complete but without the checks of
// the new bytes' blocks that tell an interrupted write from a later change.
// Such a copy is dropped where the file shows that it is not needed, and
// otherwise never written over the file, which stays as it is, and so does
// the copy.
TEST_F(FileAccessTest, ACopyOfAnOlderFormIsNeverWrittenOverAFile)
{
    const std::string original = "the original, forty bytes of it, in all.";
    const std::string replacement(original.size(), 'n');
    const auto fnv = [](std::string_view bytes) {
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211ull;
        return h;
    };
    const struct {
        const char* name;
        std::string now;
        std::string copy;
        Recovery outcome;
    } cases[] = {
        {"file holds the new bytes", replacement, original, Recovery::WasComplete},
        {"file holds the copy's bytes", original, original, Recovery::NotStarted},
        {"copy cut short", original, original.substr(0, 12), Recovery::Unproven},
        {"file half written", replacement.substr(0, 20) + original.substr(20), original, Recovery::Unproven},
    };
    for (const bool second : {false, true}) {
        for (const auto& c : cases) {
            const std::string a = dir.Write("a.txt", c.now);
            struct stat st {};
            ASSERT_EQ(::stat(a.c_str(), &st), 0);
            char header[200];
            if (second)
                std::snprintf(header, sizeof header, "wandlo-keep2 %ju %ju %zu %zu %016jx %020zu %016jx\n",
                              std::uintmax_t(st.st_dev), std::uintmax_t(st.st_ino), a.size(), replacement.size(),
                              std::uintmax_t(ContentHash(replacement)), original.size(),
                              std::uintmax_t(ContentHash(original)));
            else
                std::snprintf(header, sizeof header, "wandlo-keep %ju %ju %zu %zu %016jx\n", std::uintmax_t(st.st_dev),
                              std::uintmax_t(st.st_ino), a.size(), replacement.size(), std::uintmax_t(fnv(replacement)));
            const std::string copy = state / "wandlo/.wandlo-old001";
            ::mkdir((state / "wandlo").c_str(), 0700);
            test::WriteBytes(copy, header + a + "\n" + c.copy);
            ::chmod(copy.c_str(), 0600);
            const bool stays = c.outcome == Recovery::Unproven;
            ASSERT_EQ(FindInterruptedWrites().size(), 1u) << c.name << second;
            EXPECT_FALSE(FindInterruptedWrites()[0].proven) << c.name << second;
            const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
            ASSERT_EQ(done.size(), 1u) << c.name << second;
            EXPECT_EQ(done[0].outcome, c.outcome) << c.name << second;
            EXPECT_EQ(ReadBytes(a), c.now) << c.name << second;
            EXPECT_EQ(KeptCopies().size(), stays ? 1u : 0u) << c.name << second;
            ::unlink(copy.c_str());
        }
    }
}

// A copy whose bytes no longer match its proof, cut short after it was
// made (a disk that lost blocks): it proves nothing, and is treated as a
// copy of the older form, never written over the file nor dropped while
// the file may need it.
TEST_F(FileAccessTest, ACopyThatNoLongerMatchesItsProofIsNeverWrittenOverAFile)
{
    const std::string original = "the original, forty bytes of it, in all.";
    const std::string replacement(original.size(), 'n');
    const struct {
        const char* name;
        std::string now;
        Recovery outcome;
    } cases[] = {
        {"file half written", replacement.substr(0, 20) + original.substr(20), Recovery::Unproven},
        {"file holds the new bytes", replacement, Recovery::WasComplete},
    };
    for (const auto& c : cases) {
        const std::string a = dir.Write("a.txt", c.now);
        LeaveKeptCopy(a, original, replacement);
        ASSERT_EQ(KeptCopies().size(), 1u);
        const std::string copy = state / "wandlo/" + KeptCopies().front();
        struct stat kept {};
        ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
        ASSERT_EQ(::truncate(copy.c_str(), kept.st_size - 10), 0);
        EXPECT_TRUE(DropUnstartedWrites().empty()) << c.name;
        ASSERT_EQ(FindInterruptedWrites().size(), 1u) << c.name;
        EXPECT_FALSE(FindInterruptedWrites()[0].proven) << c.name;
        EXPECT_EQ(WriteMessage(a, "another run's bytes"), "Datei " + a + " kann nicht erstellt werden") << c.name;
        const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(ReadBytes(a), c.now) << c.name;
        EXPECT_EQ(KeptCopies().size(), c.outcome == Recovery::Unproven ? 1u : 0u) << c.name;
        ::unlink(copy.c_str());
    }
}

// As ssh trusts ~/.ssh: a state directory, or a copy in it, that another
// user could have written is never used. A copy planted there names a
// file, its device and inode, which anyone may see; recovering it would
// put the planted bytes over that file.
TEST_F(FileAccessTest, AStateDirectoryOrCopyOthersCouldWriteIsRefused)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "needs root to give directories to another user";
    const std::string keptIn = state / "wandlo";
    const std::string elsewhere = dir.MakeDir("elsewhere");
    const struct {
        const char* name;
        std::function<void(const std::string& copy)> spoil;
        std::function<void()> mend;
        std::string problem;
        bool directory;  // the directory itself is refused, so nothing is written in place
    } cases[] = {
        {"writable by all", [&](const std::string&) { ::chmod(keptIn.c_str(), 0777); },
         [&] { ::chmod(keptIn.c_str(), 0700); }, "Verzeichnis " + keptIn + " ist für andere beschreibbar (Modus 0777)",
         true},
        {"writable by its group", [&](const std::string&) { ::chmod(keptIn.c_str(), 0770); },
         [&] { ::chmod(keptIn.c_str(), 0700); }, "Verzeichnis " + keptIn + " ist für andere beschreibbar (Modus 0770)",
         true},
        {"another user's", [&](const std::string&) { (void)!::chown(keptIn.c_str(), 65534, 65534); },
         [&] { (void)!::chown(keptIn.c_str(), 0, 0); },
         "Verzeichnis " + keptIn + " gehört einem anderen Benutzer (UID 65534)", true},
        {"a link",
         [&](const std::string&) {
             ::rename(keptIn.c_str(), (elsewhere + "/wandlo").c_str());
             ::symlink((elsewhere + "/wandlo").c_str(), keptIn.c_str());
         },
         [&] {
             ::unlink(keptIn.c_str());
             ::rename((elsewhere + "/wandlo").c_str(), keptIn.c_str());
         },
         "Verzeichnis " + keptIn + " ist eine symbolische Verknüpfung", true},
        {"under a directory writable by all", [&](const std::string&) { ::chmod(state.path().c_str(), 0777); },
         [&] { ::chmod(state.path().c_str(), 0700); },
         "Verzeichnis " + state.path() + " ist für andere beschreibbar (Modus 0777)", true},
        {"a copy of another user's", [](const std::string& copy) { (void)!::chown(copy.c_str(), 65534, 65534); }, [] {},
         " gehört einem anderen Benutzer (UID 65534)", false},
        {"a copy others may write", [](const std::string& copy) { ::chmod(copy.c_str(), 0666); }, [] {},
         " ist für andere beschreibbar (Modus 0666)", false},
        {"a link in place of a copy",
         [&](const std::string& copy) {
             ::rename(copy.c_str(), (elsewhere + "/copy").c_str());
             (void)!::symlink((elsewhere + "/copy").c_str(), copy.c_str());
         },
         [] {}, " ist eine symbolische Verknüpfung", false},
    };
    const std::string mine = "root:x:0:0:root:/root:/bin/sh\n";
    const std::string planted = "evil:x:0:0:evil:/root:/bin/sh\n";
    for (const auto& c : cases) {
        const std::string f = dir.Write("passwd", mine);
        ::unlink((dir / "passwd-link").c_str());
        ASSERT_EQ(::link(f.c_str(), (dir / "passwd-link").c_str()), 0);  // written in place
        LeaveKeptCopy(f, planted, mine);
        ASSERT_EQ(KeptCopies().size(), 1u);
        const std::string copy = keptIn + "/" + KeptCopies().front();
        c.spoil(copy);
        EXPECT_TRUE(FindInterruptedWrites().empty()) << c.name;
        EXPECT_TRUE(RecoverInterruptedWrites().empty()) << c.name;
        EXPECT_EQ(ReadBytes(f), mine) << c.name;
        const std::vector<std::string> problems = StateDirectoryProblems();
        ASSERT_EQ(problems.size(), 1u) << c.name;
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << c.name << ": " << problems[0];
        if (c.directory) {
            EXPECT_EQ(WriteMessage(f, "new"), "Datei " + f + " kann nicht erstellt werden: " + c.problem) << c.name;
            EXPECT_EQ(ReadBytes(f), mine) << c.name;
        } else {
            EXPECT_EQ(problems[0], "Datei " + copy + c.problem) << c.name;
        }
        c.mend();
        ::unlink(copy.c_str());
    }
}

// A kill before a copy's header line is whole leaves a copy without one.
// Its file was never touched, as that waits for the proof within that
// line: the copy goes, at the next run's start or at --recover, which name
// it. A file there that is no copy at all is never dropped but named.
TEST_F(FileAccessTest, ACopyWhoseHeaderWasCutShortGoes)
{
    const std::string a = dir.Write("a.txt", "old");
    for (const bool byRecover : {true, false}) {
        // Empty, in the magic word, in the line, in the path before the proof.
        for (const int where : {0, 1, 2, 3}) {
            LeaveKeptCopy(a, "old", "new");
            ASSERT_EQ(KeptCopies().size(), 1u);
            const std::string copy = state / "wandlo/" + KeptCopies().front();
            const std::string bytes = ReadBytes(copy);
            const std::size_t lineEnd = bytes.find('\n');
            const off_t kept = static_cast<off_t>(std::array<std::size_t, 4>{0, 5, lineEnd - 10, lineEnd + 3}[where]);
            if (where == 3)
                test::WriteBytes(copy, bytes.substr(0, lineEnd - 37) + std::string(20, '-') + " " +
                                           std::string(16, '-') + bytes.substr(lineEnd));
            ASSERT_EQ(::truncate(copy.c_str(), kept), 0);
            EXPECT_TRUE(FindInterruptedWrites().empty()) << kept;
            EXPECT_TRUE(StateDirectoryProblems().empty()) << kept;
            if (byRecover) {
                const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
                ASSERT_EQ(done.size(), 1u) << kept;
                EXPECT_EQ(done[0].outcome, Recovery::NotStarted) << kept;
                EXPECT_EQ(done[0].write.target, "") << kept;
                EXPECT_EQ(done[0].write.copy, copy) << kept;
            } else {
                const std::vector<InterruptedWrite> dropped = DropUnstartedWrites();
                ASSERT_EQ(dropped.size(), 1u) << kept;
                EXPECT_EQ(dropped[0].copy, copy) << kept;
            }
            EXPECT_TRUE(KeptCopies().empty()) << kept;
            EXPECT_EQ(ReadBytes(a), "old");
        }
    }
    const std::string other = state / "wandlo/.wandlo-other1";
    test::WriteBytes(other, "something else\n");
    ::chmod(other.c_str(), 0600);
    EXPECT_TRUE(RecoverInterruptedWrites().empty());
    EXPECT_TRUE(DropUnstartedWrites().empty());
    EXPECT_EQ(StateDirectoryProblems(),
              std::vector<std::string>{"Datei " + other + " ist keine Kopie eines Originals, die zu lesen ist"});
    EXPECT_EQ(KeptCopies().size(), 1u);
}

// The same planted by another user's own process into a directory that
// everyone may write.
TEST_F(FileAccessTest, ACopyAnotherUserPlantsIsNeverRecovered)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string mine = "root:x:0:0:root:/root:/bin/sh\n";
    const std::string f = dir.Write("passwd", mine);
    ::chmod(dir.path().c_str(), 0755);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    const std::string keptIn = state / "wandlo";
    ::chmod(state.path().c_str(), 0755);
    ASSERT_EQ(::mkdir(keptIn.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(keptIn.c_str(), 0777), 0);
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const std::string planted = "evil:x:0:0:evil:/root:/bin/sh\n";
        char header[200];
        std::snprintf(header, sizeof header, "wandlo-keep %ju %ju %zu %zu %016x\n", std::uintmax_t(st.st_dev),
                      std::uintmax_t(st.st_ino), f.size(), mine.size(), 0u);
        test::WriteBytes(keptIn + "/.wandlo-evil01", header + f + "\n" + planted);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(FindInterruptedWrites().empty());
    EXPECT_TRUE(RecoverInterruptedWrites().empty());
    EXPECT_EQ(ReadBytes(f), mine);
    EXPECT_EQ(KeptCopies().size(), 1u);
}

// With $XDG_STATE_HOME set, only its directory holds kept originals: a
// copy left in /var/tmp by another process of the same user is not this
// program's to see.
TEST_F(FileAccessTest, TheStateDirectoriesThatAreLookedAt)
{
    EXPECT_EQ(StateDirectories(), std::vector<std::string>{state / "wandlo"});
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(StateDirectories(), (std::vector<std::string>{dir / ".local/state/wandlo",
                                                            "/var/tmp/wandlo-" + std::to_string(::geteuid())}));
    ::setenv("HOME", savedHome.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
}

// Between reading a file and replacing it, another program or user may
// change it; the run then leaves their version alone.
TEST_F(FileAccessTest, AFileChangedSinceItWasReadIsRefusedAndLeftAsItIs)
{
    const std::string other = dir.Write("root-owned.txt", "precious");
    const struct {
        const char* name;
        std::function<void(const std::string& f)> change;
        std::string after;  // what the file must then hold
    } cases[] = {
        {"swapped for a link",
         [&](const std::string& f) {
             ::unlink(f.c_str());
             ::symlink(other.c_str(), f.c_str());
         },
         "precious"},
        {"appended to", [](const std::string& f) { test::WriteBytes(f, "line 1\nline 2\n"); }, "line 1\nline 2\n"},
        {"saved by another program",
         [&](const std::string& f) {
             test::WriteBytes(dir / "saved", "theirs\n");
             ::rename((dir / "saved").c_str(), f.c_str());
         },
         "theirs\n"},
        {"truncated", [](const std::string& f) { ::truncate(f.c_str(), 0); }, ""},
        // as tar, rsync -t and cp -p leave it: same size, the old time of last change
        {"rewritten with its time restored",
         [](const std::string& f) {
             struct stat before {};
             ::stat(f.c_str(), &before);
             test::WriteBytes(f, "LINE 1\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, f.c_str(), times, 0);
         },
         "LINE 1\n"},
    };
    // Changed before its replacement is made, or after, just before the
    // replacement would take its place.
    for (const bool prepared : {false, true})
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (prepared ? ", after the replacement was made" : "");
            const std::string f = dir.Write("f.txt", "line 1\n");
            FileStamp stamp;
            ASSERT_EQ(ReadWholeFile(f, &stamp), "line 1\n");
            try {
                if (prepared) {
                    PreparedWrite write = PrepareWholeFile(f, "mine\r\n", &stamp);
                    c.change(f);
                    CommitWholeFile(write);
                } else {
                    c.change(f);
                    WriteWholeFile(f, "mine\r\n", &stamp);
                }
                ADD_FAILURE() << name;
            } catch (const Failure& e) {
                EXPECT_EQ(e.what(), "Datei " + f + " kann nicht erstellt werden") << name;
                EXPECT_EQ(e.Cause(), ESTALE) << name;
            }
            EXPECT_EQ(ReadBytes(f), c.after) << name;
            EXPECT_EQ(ReadBytes(other), "precious") << name;
            ::unlink(f.c_str());
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"root-owned.txt"}) << name;
        }
}

// When the last looks at the file fail, as on a file system shut down
// after an I/O error, the refusal names that error: nothing says the file
// was changed. The looks: before the rename, and, where the rename is
// refused, at the opened file and again once its original is kept.
TEST_F(FileAccessTest, ALastCheckThatFailsNamesItsError)
{
    const struct {
        int failingLook;  // 1-based
        int renameCause;  // 0: the rename is not refused
    } cases[] = {{1, 0}, {2, EPERM}, {3, EPERM}};
    for (const auto& c : cases) {
        const std::string f = dir.Write("f.txt", "old");
        FileStamp stamp;
        ASSERT_EQ(ReadWholeFile(f, &stamp), "old");
        PreparedWrite write = PrepareWholeFile(f, "new", &stamp);
        if (c.renameCause != 0)
            ActiveFileCalls() = FailingRename(c.renameCause);
        ActiveFileCalls().fstatat = [&, looks = 0](int directory, const char* name, struct stat* st,
                                                   int flags) mutable {
            if (++looks != c.failingLook)
                return ::fstatat(directory, name, st, flags);
            errno = EIO;
            return -1;
        };
        try {
            CommitWholeFile(write);
            ADD_FAILURE() << c.failingLook;
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), "Datei " + f + " kann nicht erstellt werden") << c.failingLook;
            EXPECT_EQ(e.Cause(), EIO) << c.failingLook;
        }
        ActiveFileCalls() = SystemFileCalls();
        EXPECT_EQ(ReadBytes(f), "old") << c.failingLook;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << c.failingLook;
        EXPECT_TRUE(KeptCopies().empty()) << c.failingLook;
    }
}

// A journal that gets ready at its first call, as the run's journal makes
// and syncs its manifest then, or that syncs a file's record between the
// last check and the replacement. A change meanwhile (here a same-size
// rewrite with its time put back, which only the time of status change
// shows) is refused like any change before the last check, whether the
// file is replaced or written in place.
TEST_F(FileAccessTest, AChangeWhileTheJournalGetsReadyIsRefused)
{
    // Slow at its first call of `slowAt`: there `meanwhile` runs.
    class SlowToStart : public ReplacementJournal {
    public:
        enum class Slow { Preparing, Syncing };
        SlowToStart(Slow slowAt, std::function<void()> meanwhile) : slowAt_(slowAt), meanwhile_(std::move(meanwhile))
        {
        }
        void Prepare() override { Start(Slow::Preparing); }
        unsigned Keep(const Replacement&) override
        {
            Start(Slow::Preparing);
            return 0;
        }
        void Sync() override { Start(Slow::Syncing); }
        void Replaced(unsigned) override {}
        void NotReplaced(unsigned) override {}

    private:
        void Start(Slow now)
        {
            if (now == slowAt_ && meanwhile_)
                std::exchange(meanwhile_, nullptr)();
        }
        Slow slowAt_;
        std::function<void()> meanwhile_;
    };
    for (const auto slowAt : {SlowToStart::Slow::Preparing, SlowToStart::Slow::Syncing})
        for (const bool inPlace : {false, true}) {
            const std::string what = std::string(slowAt == SlowToStart::Slow::Preparing ? "preparing" : "syncing") +
                                     (inPlace ? ", in place" : "");
            const std::string f = dir.Write("f.txt", "line 1\n");
            if (inPlace) {
                ASSERT_EQ(::link(f.c_str(), (dir / "second").c_str()), 0);
            }
            FileStamp stamp;
            ASSERT_EQ(ReadWholeFile(f, &stamp), "line 1\n");
            SlowToStart journal(slowAt, [&] {
                struct stat before {};
                ::stat(f.c_str(), &before);
                test::WriteBytes(f, "LINE 1\n");
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, f.c_str(), times, 0);
            });
            try {
                WriteWholeFile(f, "mine\r\n", &stamp, &journal);
                ADD_FAILURE() << what;
            } catch (const Failure& e) {
                EXPECT_EQ(e.Cause(), ESTALE) << what;
            }
            EXPECT_EQ(ReadBytes(f), "LINE 1\n") << what;
            ::unlink(f.c_str());
            ::unlink((dir / "second").c_str());
            EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << what;
            EXPECT_TRUE(KeptCopies().empty()) << what;
        }
}

// The file's directory moved away and a link put in its place: the file is
// the one read, unchanged, but no longer where it was read, and the write
// does not follow it there.
TEST_F(FileAccessTest, AFileWhoseDirectoryWasSwappedForALinkIsRefused)
{
    const std::string f = dir.Write("sub/f.txt", "line 1\n");
    FileStamp stamp;
    ASSERT_EQ(ReadWholeFile(f, &stamp), "line 1\n");
    ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "away").c_str()), 0);
    ASSERT_EQ(::symlink("away", (dir / "sub").c_str()), 0);
    try {
        WriteWholeFile(f, "mine\r\n", &stamp);
        ADD_FAILURE();
    } catch (const Failure& e) {
        EXPECT_EQ(e.Cause(), ESTALE);
    }
    EXPECT_EQ(ReadBytes(dir / "away/f.txt"), "line 1\n");
}

// A file named through a link whose directory moved after it was read,
// the link turned to its new place: the file is the same, but the path it
// was read under no longer leads to it, and nothing is written anywhere.
TEST_F(FileAccessTest, AFileWhoseDirectoryMovedBehindItsLinkIsRefused)
{
    for (const bool another : {false, true}) {
        const std::string how = another ? "another file where it was" : "nothing where it was";
        std::filesystem::remove_all(dir / "away");
        std::filesystem::remove_all(dir / "sub");
        const std::string f = dir.Write("sub/f.txt", "line 1\n");
        const std::string link = dir / "link.txt";
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
        FileStamp stamp;
        ASSERT_EQ(ReadWholeFile(link, &stamp), "line 1\n");
        ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "away").c_str()), 0);
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink((dir / "away/f.txt").c_str(), link.c_str()), 0);
        if (another)
            dir.Write("sub/f.txt", "theirs\n");
        try {
            WriteWholeFile(link, "mine\r\n", &stamp);
            ADD_FAILURE() << how;
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), "Datei " + link + " kann nicht erstellt werden") << how;
            EXPECT_EQ(e.Cause(), ESTALE) << how;
        }
        EXPECT_EQ(ReadBytes(dir / "away/f.txt"), "line 1\n") << how;
        if (another) {
            EXPECT_EQ(ReadBytes(dir / "sub/f.txt"), "theirs\n") << how;
        }
        EXPECT_EQ(dir.Names("away"), std::vector<std::string>{"f.txt"}) << how;
    }
}

TEST_F(FileAccessTest, ReadsOnlyUpToTheSizeAtOpening)
{
    const std::string f = dir.Write("log.txt", "first\n");
    ActiveFileCalls().read = [&, grown = false](int fd, void* data, size_t size) mutable {
        if (!grown) {
            const int append = ::open(f.c_str(), O_WRONLY | O_APPEND);
            (void)!::write(append, "second\n", 7);
            ::close(append);
            grown = true;
        }
        return ::read(fd, data, size);
    };
    EXPECT_EQ(ReadWholeFile(f), "first\n");
}

// POSIX ACLs as the kernel stores them: a header, then (tag, perm, id).
std::string Acl(std::initializer_list<std::array<unsigned, 3>> entries)
{
    std::string bytes(4, '\0');
    bytes[0] = 2;  // version
    for (const auto& [tag, perm, id] : entries) {
        const unsigned char entry[8] = {static_cast<unsigned char>(tag), 0, static_cast<unsigned char>(perm), 0,
                                        static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0, 0};
        bytes.append(reinterpret_cast<const char*>(entry), 8);
    }
    return bytes;
}
constexpr unsigned kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20;

std::string AccessAcl(const std::string& path)
{
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

TEST_F(FileAccessTest, TheReplacementCarriesExactlyTheOriginalsAccessAcl)
{
    const std::string plain = dir.Write("plain.txt", "old");
    const std::string withAcl = dir.Write("acl.txt", "old");
    ::chmod(plain.c_str(), 0664);
    // a default ACL that lets user 65534 write what is made in the directory
    const std::string inherited = Acl({{kUserObj, 6, 0}, {kUser, 6, 65534}, {kGroupObj, 4, 0}, {kMask, 6, 0}, {kOther, 4, 0}});
    if (::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs on this file system";
    const std::string own = Acl({{kUserObj, 6, 0}, {kUser, 4, 1234}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}});
    ASSERT_EQ(::setxattr(withAcl.c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
    const std::string stored = AccessAcl(withAcl);  // as the kernel normalised it
    ASSERT_NE(stored, "");
    WriteWholeFile(plain, "new");
    WriteWholeFile(withAcl, "new");
    EXPECT_EQ(AccessAcl(plain), "");
    EXPECT_EQ(AccessAcl(withAcl), stored);
    struct stat st;
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Runs `work` in a child process as user and group 65534 ("nobody"), with
// a state directory that user may write; its exit code.
int AsNobody(const std::string& state, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(99);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user who may write another user's file must not become its owner:
// the file is written in place, safely.
TEST_F(FileAccessTest, AnotherUsersFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.path().c_str(), 0777);
    const std::string f = dir.Write("theirs.txt", "old");
    ::chmod(f.c_str(), 0666);
    ::chmod(state.path().c_str(), 0755);
    const std::string nobodyState = state.MakeDir("nobody");
    ::chown(nobodyState.c_str(), 65534, 65534);
    EXPECT_EQ(AsNobody(nobodyState, [&] {
                  WriteWholeFile(f, "new");
                  return 0;
              }),
              0);
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"theirs.txt"});
    EXPECT_TRUE(KeptCopies("nobody/wandlo").empty());
}

TEST_F(FileAccessTest, ARefusedRenameFallsBackToWritingInPlace)
{
    for (int cause : {EPERM, EBUSY}) {
        const std::string f = dir.Write("f.txt", "old");
        ActiveFileCalls() = FailingRename(cause);
        WriteWholeFile(f, "new");
        EXPECT_EQ(ReadBytes(f), "new") << cause;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << cause;
        EXPECT_TRUE(KeptCopies().empty());
    }
}

int FileFlags(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = -1;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    ::close(fd);
    return flags;
}

bool SetFileFlags(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(FileAccessTest, FileFlagsAreKept)
{
    const std::string f = dir.Write("f.txt", "old");
    const int before = FileFlags(f);
    if (before < 0 || !SetFileFlags(f, before | FS_NODUMP_FL | FS_NOATIME_FL))
        GTEST_SKIP() << "no file flags here";
    WriteWholeFile(f, "new");
    EXPECT_EQ(FileFlags(f) & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
}

// In an append-only directory nothing can be renamed or removed, so no
// temporary file may be made there.
TEST_F(FileAccessTest, AnAppendOnlyDirectoryKeepsNoLeftover)
{
    const std::string sub = dir.MakeDir("append");
    const std::string f = dir.Write("append/f.txt", "old");
    const int before = FileFlags(sub);
    if (before < 0 || !SetFileFlags(sub, before | FS_APPEND_FL))
        GTEST_SKIP() << "cannot make a directory append-only here (needs root and ext4 or XFS)";
    const std::string message = WriteMessage(f, "new");
    const std::vector<std::string> names = dir.Names("append");
    SetFileFlags(sub, before);
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

TEST_F(FileAccessTest, ReadingRefusesWhatIsNoRegularFile)
{
    ::mkfifo((dir / "fifo").c_str(), 0644);
    const std::pair<std::string, std::string> cases[] = {
        {dir / "fifo", "Datei " + (dir / "fifo") + " kann nicht geöffnet werden"},
        {dir.path(), "Datei " + dir.path() + " kann nicht geöffnet werden"},
        {dir / "missing", "Datei " + (dir / "missing") + " kann nicht geöffnet werden"},
    };
    for (const auto& [path, message] : cases) {
        try {
            ReadWholeFile(path);
            ADD_FAILURE() << path;
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST_F(FileAccessTest, WritingOverSomethingThatIsNoRegularFileFails)
{
    ::mkfifo((dir / "fifo").c_str(), 0644);
    EXPECT_EQ(WriteMessage(dir / "fifo", "x"), "Datei " + (dir / "fifo") + " kann nicht erstellt werden");
    EXPECT_EQ(WriteMessage(dir.path(), "x"), "Datei " + dir.path() + " kann nicht erstellt werden");
}

TEST_F(FileAccessTest, IsExistingFile)
{
    EXPECT_TRUE(IsExistingFile(dir.Write("f", "")));
    EXPECT_FALSE(IsExistingFile(dir.path()));
    EXPECT_FALSE(IsExistingFile(dir / "missing"));
}

}  // namespace
}  // namespace wandlo
