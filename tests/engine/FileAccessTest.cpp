#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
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

// Puts the system calls back whatever a test did to them.
class FileAccessTest : public ::testing::Test {
protected:
    void TearDown() override { ActiveWriteCalls() = SystemWriteCalls(); }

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

struct InjectedFault {
    const char* name;
    WriteCalls calls;
    const char* message;  // "%s" stands for the path
};

ssize_t FailingWrite(int, const void*, size_t) { errno = ENOSPC; return -1; }
ssize_t ShortThenZeroWrite(int fd, const void* data, size_t size)
{
    static bool first = true;
    first = !first;
    return first ? 0 : ::write(fd, data, size > 1 ? 1 : size);
}
ssize_t InterruptedWrite(int fd, const void* data, size_t size)
{
    static int calls = 0;
    if (++calls % 2) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, data, size > 2 ? 2 : size);
}
int FailingClose(int fd) { ::close(fd); errno = EIO; return -1; }
int FailingRename(const char*, const char*) { errno = EXDEV; return -1; }

TEST_F(FileAccessTest, InjectedFaultsLeaveTheTargetAsItWas)
{
    const InjectedFault faults[] = {
        {"write", {FailingWrite, ::close, ::rename}, "Stream-Write-Fehler"},
        {"short write", {ShortThenZeroWrite, ::close, ::rename}, "Stream-Write-Fehler"},
        {"close", {::write, FailingClose, ::rename}, "Stream-Write-Fehler"},
        {"rename", {::write, ::close, FailingRename}, "Datei %s kann nicht erstellt werden"},
    };
    for (const auto& fault : faults) {
        const std::string f = dir.Write("f.txt", "original");
        ActiveWriteCalls() = fault.calls;
        std::string expected = fault.message;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, f);
        EXPECT_EQ(WriteMessage(f, "a new and longer content"), expected) << fault.name;
        ActiveWriteCalls() = SystemWriteCalls();
        EXPECT_EQ(ReadBytes(f), "original") << fault.name;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << fault.name;
    }
}

TEST_F(FileAccessTest, InterruptedWritesAreResumed)
{
    const std::string f = dir.Write("f.txt", "old");
    ActiveWriteCalls().write = InterruptedWrite;
    WriteWholeFile(f, "0123456789");
    EXPECT_EQ(ReadBytes(f), "0123456789");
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

    ActiveWriteCalls().write = ShortThenZeroWrite;
    EXPECT_EQ(WriteMessage(a, "much longer content"), "Stream-Write-Fehler");
    ActiveWriteCalls() = SystemWriteCalls();
    EXPECT_EQ(ReadBytes(b), "new");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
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
