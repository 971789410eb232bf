/*
 * Checks with GoogleTest how WriteWholeFile and ReadWholeFile treat real files and how an
 * interrupted write is recovered. A write normally fills a temporary file, syncs it and renames it
 * over the target. Where that is impossible or would lose a hard link or the owner, the file is
 * written in place while its original is kept in a state directory. The tests steer this with
 * modes, links, mounts and replaced entries in ActiveFileCalls, a table shared by the whole
 * process. Tests that need root or a special file system skip themselves where it is missing.
 */
#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"
#include "engine/KeptOriginals.h"
#include "support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <array>
#include <functional>
#include <grp.h>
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
class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override { ActiveFileCalls() = SystemFileCalls(); }
    // Runs also after a failed ASSERT has left the test body early, so a fault cannot reach the
    // next test.
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    ino_t Inode(const std::string& path)
    {
        // 0 stands for a path that cannot be examined; the tests compare against it before they
        // trust an inode number.
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::vector<std::string> KeptCopies() { return state.Names("wandlo"); }

    // Returns the text of the Failure, or an empty string when the write succeeded.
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
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
}

TEST_F(FileAccessTest, RootKeepsTheOwnerAndThenTheSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file another owner";
    const std::string f = dir.Write("f.txt", "old");
    // The owner is set before the mode because chown can clear the set-id bits. The same order
    // matters for a replacement file, whose mode must end up as 02750 here.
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
    // getxattr returns the size of the value, one byte here.
    EXPECT_EQ(::getxattr(f.c_str(), "user.wandlo", value, sizeof value), 1);
    EXPECT_EQ(value[0], '1');
}

TEST_F(FileAccessTest, CreatesANewFileWithTheUsualMode)
{
    const std::string f = dir / "new.txt";
    // The umask belongs to the whole process, so it is fixed for the write and then put back. A
    // request for 0666 under 022 gives 0644.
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
    // The flag flips on each call: the first call writes one byte, the second returns 0 without
    // setting errno. A writer that took 0 for progress would go on calling.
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
    // The descriptor is really closed, so the faulty call leaks none. errno is set afterwards
    // because the real close may change it.
    calls.close = [](int fd) { ::close(fd); errno = EIO; return -1; };
    return calls;
}
FileCalls FailingRename(int cause)
{
    FileCalls calls = SystemFileCalls();
    // Nothing is renamed; the cause decides whether the writer gives up or falls back to writing
    // in place.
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
        // The fault goes in after the file has been made and comes out before it is read back, so
        // it meets WriteWholeFile alone.
        ActiveFileCalls() = fault.calls;
        std::string expected = fault.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, f);
        EXPECT_EQ(WriteMessage(f, "a new and longer content"), expected) << fault.name;
        ActiveFileCalls() = SystemFileCalls();
        EXPECT_EQ(ReadBytes(f), "original") << fault.name;
        // A temporary file left behind would show up as a second name.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << fault.name;
    }
}

TEST_F(FileAccessTest, InterruptedWritesAreResumed)
{
    const std::string f = dir.Write("f.txt", "old");
    ActiveFileCalls().write = [calls = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
        // Odd calls fail with EINTR and even ones store at most 2 bytes, so the 10 bytes take ten
        // calls. Restarting from the beginning after an interruption would spoil the content.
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
    // The three recorders pass their arguments on to the real calls, so the file really changes
    // while the order is noted. A rename ahead of the sync could leave the name pointing at data
    // that never reached the disk.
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
    // A second hard link makes the next write go in place. The header and the original of the kept
    // copy must then be synced before the third write touches the file.
    ASSERT_EQ(::link(f.c_str(), (dir / "g.txt").c_str()), 0);
    WriteWholeFile(f, "in place");
    // the kept original, then the file itself
    EXPECT_EQ(events, (std::vector<std::string>{"write", "write", "sync", "write", "sync"}));
    EXPECT_EQ(ReadBytes(dir / "g.txt"), "in place");
    EXPECT_TRUE(KeptCopies().empty());

    events.clear();
    // There is no old file to replace, so no rename is expected.
    WriteWholeFile(dir / "made.txt", "made");
    EXPECT_EQ(events, (std::vector<std::string>{"write", "sync"}));
}

// Names and paths at the system's limits still get a replacement of their
// own: the temporary name is short and made relative to the directory.
TEST_F(FileAccessTest, LongNamesAndPathsAreStillReplacedNotWrittenInPlace)
{
    std::string sub;
    // Adds directories with names of 200 letters until the path comes near PATH_MAX.
    while (dir.path().size() + sub.size() < PATH_MAX - 200)
        sub += (sub.empty() ? "" : "/") + std::string(200, 'd');
    const std::string deep = dir.MakeDir(sub);
    // Fills the last name so that the whole path has PATH_MAX - 10 characters: deep, the slash and
    // the rest. A temporary file named by its full path with a longer name would not fit.
    const std::string atPathMax = deep + "/" + std::string(PATH_MAX - 10 - deep.size() - 1, 'f');
    test::WriteBytes(atPathMax, "old");
    // The first case strains the length of a single name: 250 letters leave 5 up to the usual
    // limit of 255, too few for a long suffix.
    const std::string cases[] = {dir.Write(std::string(250, 'n'), "old"), atPathMax};
    for (const std::string& f : cases) {
        // The inode tells the two ways apart: a rename puts a new inode under the name, a write in
        // place keeps the old one.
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
    // The limit is lowered in a child process, so it does not hold for the tests that follow. The
    // child leaves through _exit, which skips the destructors that would clean up the parent's
    // directory. Its exit code is 0 for the expected message, 2 for another one and 3 when the
    // write went through.
    const pid_t child = ::fork();
    if (child == 0) {
        // 1000 bytes are allowed and 5000 get written.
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
    // Passing the limit raises SIGXFSZ, which by default ends the process, so a normal exit shows
    // that the write met an error instead of the signal.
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
    // The 20000 bytes of the original and the 60000 of its replacement come to 80000, more than
    // the 65536 the disk holds. The replacement therefore runs out of room while the original is
    // still whole.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    const std::string f = disk + "/f.txt";
    test::WriteBytes(f, std::string(20000, 'o'));
    // The results are gathered before the unmount, because the content of a tmpfs goes with its
    // mount.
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
    // The mount's root directory and f.txt take two of the three inodes, which leaves one for the
    // fill files.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0)
        GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
    const std::string f = disk + "/f.txt";
    test::WriteBytes(f, "old");
    // Once the inodes are used up, open returns -1, which close merely rejects.
    for (int i = 0; i < 5; ++i)  // until no inode is left
        ::close(::open((disk + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
    // The kept original goes to the state directory, outside this mount, so the lack of inodes
    // does not hinder it.
    const std::string message = WriteMessage(f, "new");
    const std::string after = ReadBytes(f);
    const ino_t inode = Inode(f);
    const std::vector<std::string> names = dir.Names("disk");
    ::umount(disk.c_str());
    EXPECT_EQ(message, "");
    EXPECT_EQ(after, "new");
    EXPECT_NE(inode, 0u);
    // The fill files are listed too, so the test looks for single names instead of comparing the
    // whole listing.
    EXPECT_EQ(std::count(names.begin(), names.end(), "f.txt"), 1);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return IsTemporaryName(n); }));
    EXPECT_TRUE(KeptCopies().empty());
}

TEST_F(FileAccessTest, ReadOnlyFilesAreRefusedAlsoForRoot)
{
    const std::string f = dir.Write("f.txt", "original");
    ::chmod(f.c_str(), 0444);
    // For root the kernel would allow the write in spite of mode 0444, so the refusal has to come
    // from a look at the mode itself.
    EXPECT_EQ(WriteMessage(f, "new"), "Datei " + f + " kann nicht erstellt werden");
    EXPECT_EQ(ReadBytes(f), "original");
}

TEST_F(FileAccessTest, LinksAreFollowedAndCyclesFail)
{
    const std::string target = dir.Write("sub/target.txt", "old");
    ::symlink("sub/target.txt", (dir / "l1").c_str());
    ::symlink("l1", (dir / "l2").c_str());
    // l2 leads to l1, and l1 to sub/target.txt, relative to the directory of the link. The
    // replacement must land on the final target; a rename over l2 would put a plain file in the
    // link's place.
    WriteWholeFile(dir / "l2", "new");
    EXPECT_EQ(ReadBytes(target), "new");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it.
    ASSERT_EQ(::lstat((dir / "l2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ::symlink("c2", (dir / "c1").c_str());
    ::symlink("c1", (dir / "c2").c_str());
    // c1 and c2 point at each other, so there is no final target; the message names the path as it
    // was given.
    EXPECT_EQ(WriteMessage(dir / "c1", "x"), "Datei " + (dir / "c1") + " kann nicht erstellt werden");
    EXPECT_THROW(ReadWholeFile(dir / "c1"), Failure);

    ::symlink("made.txt", (dir / "dangling").c_str());
    // The link's target does not exist yet: the write creates it instead of failing.
    WriteWholeFile(dir / "dangling", "made");
    EXPECT_EQ(ReadBytes(dir / "made.txt"), "made");
}

TEST_F(FileAccessTest, HardLinkedFilesAreWrittenInPlaceAndRestoredOnFailure)
{
    const std::string a = dir.Write("a.txt", "original");
    const std::string b = dir / "b.txt";
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    // A rename would give a.txt a new inode and leave b.txt with the old content. Reading through
    // b.txt shows that the shared inode was written.
    WriteWholeFile(a, "new");
    EXPECT_EQ(ReadBytes(b), "new");

    // The kept copy takes two writes (its header, the original); the file's
    // own write then stores a few bytes and fails, once; the restore runs
    // on the real calls.
    ActiveFileCalls().write = [calls = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
        ++calls;
        // Four bytes, "much", already cover the old three-byte content when call 4 fails, so there
        // is damage to undo. Later calls go through, which lets the restore work.
        if (calls == 3)
            return ::write(fd, data, std::min<size_t>(size, 4));
        if (calls == 4) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    EXPECT_EQ(WriteMessage(a, "much longer content"), "Stream-Write-Fehler");
    // Read through the other name: the original bytes are back in the shared inode, and the link
    // has survived.
    EXPECT_EQ(ReadBytes(b), "new");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(KeptCopies().empty());
}

// A process killed in the middle of an in-place write leaves a kept
// original; recovery puts the file back, or sees that the write was done.
TEST_F(FileAccessTest, AnInPlaceWriteKilledMidwayIsFoundAndRecovered)
{
    // kMidWrite kills the child with 500 of the 1000 new bytes in the file. kAfterSync kills it
    // when all of them are synced but the kept copy has not been removed yet.
    enum Moment { kMidWrite, kAfterSync };
    for (Moment moment : {kMidWrite, kAfterSync}) {
        const std::string a = dir.Write("a.txt", std::string(1000, 'o'));
        const std::string b = dir / "b.txt";
        ::unlink(b.c_str());
        // link refuses a name that exists, so the b.txt of the first round has to be gone by now.
        ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
        // SIGKILL runs neither handlers nor destructors, so the child leaves the disk as a crash
        // of the program would. The replaced calls live in the child's copy of the table and do
        // not touch the parent's.
        const pid_t child = ::fork();
        if (child == 0) {
            auto& calls = ActiveFileCalls();
            calls.write = [moment, n = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
                if (++n == 3 && moment == kMidWrite) {  // header, original, then the new bytes
                    (void)!::write(fd, data, size / 2);
                    ::kill(::getpid(), SIGKILL);
                }
                return ::write(fd, data, size);
            };
            calls.fdatasync = [moment, n = 0](int fd) mutable {
                const int result = ::fdatasync(fd);
                // The first sync belongs to the kept copy, the second to the file itself.
                if (++n == 2 && moment == kAfterSync)
                    ::kill(::getpid(), SIGKILL);
                return result;
            };
            WriteWholeFile(a, std::string(1000, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that reached _exit was never killed at the chosen moment, and the checks below
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << moment;
        const std::vector<InterruptedWrite> found = FindInterruptedWrites();
        ASSERT_EQ(found.size(), 1u) << moment;
        EXPECT_EQ(found[0].target, a);
        const std::vector<RecoveredWrite> recovered = RecoverInterruptedWrites();
        ASSERT_EQ(recovered.size(), 1u);
        // Half new and half old bytes mean that the original is put back. A file that already
        // holds all the new bytes stays as it is, and just its kept copy goes.
        EXPECT_EQ(recovered[0].outcome, moment == kMidWrite ? Recovery::Restored : Recovery::WasComplete);
        EXPECT_EQ(ReadBytes(b), std::string(1000, moment == kMidWrite ? 'o' : 'n'));
        EXPECT_TRUE(KeptCopies().empty());
        EXPECT_TRUE(FindInterruptedWrites().empty());
    }
}

// A half-written file is not worked on again until its original is back:
// building on it would keep the damage, and putting the original back
// afterwards would throw the new work away.
TEST_F(FileAccessTest, AFileWhoseWriteWasInterruptedIsRefusedUntilRecovered)
{
    // A mixture by design: "new " comes from the start of "new all", and "old" from the end of
    // "all old".
    const std::string a = dir.Write("a.txt", "new old");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The kept copy on disk is what counts: it is not discarded, so it looks like one whose writer
    // was killed.
    KeptOriginal kept(a, a, st, "all old", "new all");  // what a killed write leaves
    try {
        WriteWholeFile(a, "another run's bytes");
        ADD_FAILURE() << "written over an interrupted write";
    } catch (const Failure& e) {
        // This cause tells the refusal apart from other reasons for which a file cannot be
        // written.
        EXPECT_EQ(e.Cause(), ENOTRECOVERABLE);
    }
    EXPECT_EQ(ReadBytes(a), "new old");
    // Recovery restores the file and settles the kept copy, so the next write is accepted.
    ASSERT_EQ(RecoverInterruptedWrites().size(), 1u);
    EXPECT_EQ(ReadBytes(a), "all old");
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
    // The outcome follows from the file's present bytes. "short" followed by the original from
    // byte 5 on fits an interrupted overwrite, and so does the untouched original, with 0 new
    // bytes written. The last case has the original's length but strays from it at byte 15, so it
    // fits neither content and is left.
    const struct {
        const char* name;
        std::string now;
        Recovery outcome;
    } cases[] = {
        {"new bytes over the start", "short" + original.substr(5), Recovery::Restored},
        {"nothing written yet", original, Recovery::Restored},
        {"written and cut", replacement, Recovery::WasComplete},
        {"saved shorter by hand", "edited by hand", Recovery::Left},
        {"grown past both", original + " and more", Recovery::Left},
        {"tail changed", "short" + original.substr(5, 10) + std::string(original.size() - 15, 'x'), Recovery::Left},
    };
    for (const auto& c : cases) {
        const std::string a = dir.Write("a.txt", c.now);
        struct stat st {};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        KeptOriginal kept(a, a, st, original, replacement);
        const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].outcome, c.outcome) << c.name;
        const bool left = c.outcome == Recovery::Left;
        EXPECT_EQ(ReadBytes(a), left ? c.now : c.outcome == Recovery::Restored ? original : replacement) << c.name;
        // A file that is left keeps its kept copy, since the original may still be wanted; the
        // other two outcomes remove it.
        EXPECT_EQ(KeptCopies().size(), left ? 1u : 0u) << c.name;
        // Without this the copy would still be there in the next round and spoil its counts.
        if (left)
            kept.Discard();
    }
}

// Between reading a file and replacing it, another program or user may
// change it; the run then leaves their version alone.
TEST_F(FileAccessTest, AFileChangedSinceItWasReadIsRefusedAndLeftAsItIs)
{
    // The target of the swapped-in link: a write that followed the link would destroy it.
    const std::string other = dir.Write("root-owned.txt", "precious");
    const struct {
        const char* name;
        // Runs between the read and the write, in the place of the other program.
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
             // Written under another name and renamed over f.txt, so the path has a new inode, as
             // after a save by many editors.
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
    for (const auto& c : cases) {
        const std::string f = dir.Write("f.txt", "line 1\n");
        // The read fills the stamp with the state of the file, and the write compares it with what
        // it finds.
        FileStamp stamp;
        ASSERT_EQ(ReadWholeFile(f, &stamp), "line 1\n");
        c.change(f);
        try {
            WriteWholeFile(f, "mine\r\n", &stamp);
            ADD_FAILURE() << c.name;
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), "Datei " + f + " kann nicht erstellt werden") << c.name;
            // The message is the one for other files that cannot be created; ESTALE says that the
            // file has changed since it was read.
            EXPECT_EQ(e.Cause(), ESTALE) << c.name;
        }
        EXPECT_EQ(ReadBytes(f), c.after) << c.name;
        EXPECT_EQ(ReadBytes(other), "precious") << c.name;
        ::unlink(f.c_str());
        // With f.txt removed, only the other file may remain: a forgotten temporary file would be
        // listed here.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"root-owned.txt"}) << c.name;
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
    // The old path still resolves through the link to the same inode, so a comparison of the
    // file's own data would not notice the move.
    ASSERT_EQ(::symlink("away", (dir / "sub").c_str()), 0);
    try {
        WriteWholeFile(f, "mine\r\n", &stamp);
        ADD_FAILURE();
    } catch (const Failure& e) {
        EXPECT_EQ(e.Cause(), ESTALE);
    }
    // Read where the file now lies, since the path through the link is the one that was refused.
    EXPECT_EQ(ReadBytes(dir / "away/f.txt"), "line 1\n");
}

TEST_F(FileAccessTest, ReadsOnlyUpToTheSizeAtOpening)
{
    const std::string f = dir.Write("log.txt", "first\n");
    // The file grows by "second\n" at the first read, after it has been opened. A reader that went
    // on to the end of the file would return both lines; grown makes the append happen once.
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
    // The header is a 32-bit version in little-endian order, so its 2 goes into the first byte.
    std::string bytes(4, '\0');
    bytes[0] = 2;  // version
    for (const auto& [tag, perm, id] : entries) {
        // Each entry takes 8 bytes, little-endian: 2 for the tag, 2 for the permissions and 4 for
        // the id, of which the lower 16 bits are filled in. User 65534 is 0xFFFE and becomes FE FF
        // 00 00.
        const unsigned char entry[8] = {static_cast<unsigned char>(tag), 0, static_cast<unsigned char>(perm), 0,
                                        static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0, 0};
        bytes.append(reinterpret_cast<const char*>(entry), 8);
    }
    return bytes;
}
// The kernel expects the entries in this order of tags, and a mask as soon as a user is named.
constexpr unsigned kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20;

std::string AccessAcl(const std::string& path)
{
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    // An empty string stands for a file without an access ACL, and also for one that cannot be
    // read.
    return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

TEST_F(FileAccessTest, TheReplacementCarriesExactlyTheOriginalsAccessAcl)
{
    // Both files are made before the directory gets its default ACL, so neither inherits from it.
    // A temporary file made later does.
    const std::string plain = dir.Write("plain.txt", "old");
    const std::string withAcl = dir.Write("acl.txt", "old");
    ::chmod(plain.c_str(), 0664);
    // a default ACL that lets user 65534 write what is made in the directory
    const std::string inherited = Acl({{kUserObj, 6, 0}, {kUser, 6, 65534}, {kGroupObj, 4, 0}, {kMask, 6, 0}, {kOther, 4, 0}});
    if (::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX ACLs on this file system";
    // Differs from the inherited ACL in its named user and its permissions, so a mix-up of the two
    // would show.
    const std::string own = Acl({{kUserObj, 6, 0}, {kUser, 4, 1234}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}});
    ASSERT_EQ(::setxattr(withAcl.c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
    const std::string stored = AccessAcl(withAcl);  // as the kernel normalised it
    ASSERT_NE(stored, "");
    WriteWholeFile(plain, "new");
    WriteWholeFile(withAcl, "new");
    // The replacement was created under the default ACL; had the inherited entries stayed, user
    // 65534 could now write a file that was closed to that user.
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
    // A child process is needed because a process that has given up root for good cannot take it
    // back.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        // The groups go first and the user id last, because without root the process may no longer
        // change its groups. Exit code 99 marks a failure here, before the work has begun.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(99);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal is reported as the shell does it: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user who may write another user's file must not become its owner:
// the file is written in place, safely.
TEST_F(FileAccessTest, AnotherUsersFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.path().c_str(), 0777);
    // With the directory at 0777 and the file at 0666, the other user could both replace the file
    // and write into it. A replacement would belong to user 65534, so the owner checked below
    // shows which way was taken.
    const std::string f = dir.Write("theirs.txt", "old");
    ::chmod(f.c_str(), 0666);
    ::chmod(state.path().c_str(), 0755);
    // The user needs a state directory of its own to keep the original in, and 0755 on the one
    // above lets it pass through.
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
    EXPECT_TRUE(state.Names("nobody/wandlo").empty());
}

TEST_F(FileAccessTest, ARefusedRenameFallsBackToWritingInPlace)
{
    // For these two causes the write goes on in place, whereas EXDEV in the table of faults above
    // makes it fail.
    for (int cause : {EPERM, EBUSY}) {
        const std::string f = dir.Write("f.txt", "old");
        ActiveFileCalls() = FailingRename(cause);
        WriteWholeFile(f, "new");
        EXPECT_EQ(ReadBytes(f), "new") << cause;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << cause;
        // Neither the unused temporary file nor the kept original may be left once the write has
        // succeeded.
        EXPECT_TRUE(KeptCopies().empty());
    }
}

int FileFlags(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = -1;
    // -1 stands for a file that cannot be opened or a file system without such flags; callers take
    // a negative value as a reason to skip.
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    ::close(fd);
    return flags;
}

bool SetFileFlags(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // The ioctl is tried only on a valid descriptor.
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

TEST_F(FileAccessTest, FileFlagsAreKept)
{
    const std::string f = dir.Write("f.txt", "old");
    const int before = FileFlags(f);
    // The new flags are added to those already set, so the others stay as they are.
    if (before < 0 || !SetFileFlags(f, before | FS_NODUMP_FL | FS_NOATIME_FL))
        GTEST_SKIP() << "no file flags here";
    WriteWholeFile(f, "new");
    // The mask leaves out flags that the file system sets by itself.
    EXPECT_EQ(FileFlags(f) & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
}

// In an append-only directory nothing can be renamed or removed, so no
// temporary file may be made there.
TEST_F(FileAccessTest, AnAppendOnlyDirectoryKeepsNoLeftover)
{
    const std::string sub = dir.MakeDir("append");
    const std::string f = dir.Write("append/f.txt", "old");
    // Remembered so that the directory can be set back to exactly these flags.
    const int before = FileFlags(sub);
    if (before < 0 || !SetFileFlags(sub, before | FS_APPEND_FL))
        GTEST_SKIP() << "cannot make a directory append-only here (needs root and ext4 or XFS)";
    const std::string message = WriteMessage(f, "new");
    const std::vector<std::string> names = dir.Names("append");
    // The flag must go before the test ends, because nothing in an append-only directory can be
    // removed, not even by the cleanup. The names were listed while it was still set.
    SetFileFlags(sub, before);
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

TEST_F(FileAccessTest, ReadingRefusesWhatIsNoRegularFile)
{
    ::mkfifo((dir / "fifo").c_str(), 0644);
    // Opening a FIFO for reading normally waits for a writer, and here none will come, so the
    // refusal must not depend on one. A directory and a missing file give the same message.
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
    // Opening a FIFO for writing would normally wait for a reader, so it must be turned down
    // without that wait. A rename over it would succeed and put a plain file in its place.
    EXPECT_EQ(WriteMessage(dir / "fifo", "x"), "Datei " + (dir / "fifo") + " kann nicht erstellt werden");
    EXPECT_EQ(WriteMessage(dir.path(), "x"), "Datei " + dir.path() + " kann nicht erstellt werden");
}

TEST_F(FileAccessTest, IsExistingFile)
{
    // An empty file counts as existing; the directory checked next exists too, but is no file.
    EXPECT_TRUE(IsExistingFile(dir.Write("f", "")));
    EXPECT_FALSE(IsExistingFile(dir.path()));
    EXPECT_FALSE(IsExistingFile(dir / "missing"));
}

}  // namespace
}  // namespace wandlo
