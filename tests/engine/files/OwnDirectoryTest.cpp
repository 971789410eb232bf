// Which state directories are trusted, checked from the top down.
#include "engine/files/OwnDirectory.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::TempDir;

// Opens `path` with its last component as the program's own; the problem,
// "" when it was opened.
std::string ProblemOf(const std::string& path, bool make = false)
{
    std::string problem;
    const int fd = OpenOwnDirectory(path, 1, make, problem);
    if (fd >= 0) {
        ::close(fd);
        EXPECT_EQ(problem, "") << path;
    } else {
        EXPECT_NE(problem, "") << path;
    }
    return problem;
}

TEST(OwnDirectoryTest, MakesWhatIsMissingPrivateAndChangesNothingThatExists)
{
    TempDir dir;
    const std::string own = dir / "state/wandlo";
    std::string problem;
    EXPECT_EQ(OpenOwnDirectory(own, 1, false, problem), -1);
    EXPECT_EQ(problem, "");  // missing, and not to be made: no problem
    EXPECT_EQ(ProblemOf(own, true), "");
    for (const std::string& made : {dir / "state", own}) {
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);  // others may read, not write: fine
    EXPECT_EQ(ProblemOf(own), "");
    ASSERT_EQ(::chmod(own.c_str(), 0775), 0);
    EXPECT_EQ(ProblemOf(own, true), "Verzeichnis " + own + " ist für andere beschreibbar (Modus 0775)");
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);  // never mended on a guess
}

// Above the program's own directories: root's or the user's, and nobody
// else may write them unless they are sticky, as /tmp and /var/tmp; a
// link there is taken for the place it leads to.
TEST(OwnDirectoryTest, TheDirectoriesAboveAreCheckedWhereverTheyReallyAre)
{
    TempDir dir;
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::string problem;
    } cases[] = {
        {"sticky and writable by all", [&] { ::chmod(dir.MakeDir("top").c_str(), 01777); }, ""},
        {"writable by all", [&] { ::chmod(dir.MakeDir("top").c_str(), 0777); },
         "Verzeichnis " + (dir / "top") + " ist für andere beschreibbar (Modus 0777)"},
        {"a link to a private directory",
         [&] {
             ::chmod(dir.MakeDir("real").c_str(), 0700);
             (void)!::symlink((dir / "real").c_str(), (dir / "top").c_str());
         },
         ""},
        {"a link that climbs up on its way",
         [&] {
             ::chmod(dir.MakeDir("real").c_str(), 0700);
             ::chmod(dir.MakeDir("real/sub").c_str(), 0700);
             (void)!::symlink("real/sub/../../real", (dir / "top").c_str());
         },
         ""},
        {"a link to a directory writable by all",
         [&] {
             ::chmod(dir.MakeDir("real").c_str(), 0777);
             (void)!::symlink("real", (dir / "top").c_str());
         },
         "Verzeichnis " + (dir / "real") + " ist für andere beschreibbar (Modus 0777)"},
        {"not a directory", [&] { dir.Write("top", "a file"); }, "Verzeichnis " + (dir / "top") +
                                                                     " kann nicht geöffnet werden: ein Teil des "
                                                                     "Pfades ist kein Verzeichnis"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"top", "real"}) {
            ::unlink((dir / name).c_str());
            std::filesystem::remove_all(dir / name);
        }
        c.setUp();
        ::mkdir((dir / "top/wandlo").c_str(), 0700);
        EXPECT_EQ(ProblemOf(dir / "top/wandlo"), c.problem) << c.name;
    }
}

TEST(OwnDirectoryTest, AnotherUsersDirectoriesAreRefused)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "needs root to give directories to another user";
    TempDir dir;
    const std::string top = dir.MakeDir("top");
    const std::string own = dir.MakeDir("top/wandlo");
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ProblemOf(own), "Verzeichnis " + top + " gehört einem anderen Benutzer (UID 65534)");
    ASSERT_EQ(::chown(top.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ProblemOf(own), "Verzeichnis " + own + " gehört einem anderen Benutzer (UID 65534)");
}

// A link above the own directories that another user owns can be turned
// elsewhere by that user (in a sticky directory too) after it was checked:
// it is refused, wherever it leads. The user's own and root's are followed.
TEST(OwnDirectoryTest, ALinkAboveThatAnotherUserOwnsIsRefused)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "needs root to give a link to another user";
    TempDir dir;
    ::chmod(dir.MakeDir("real").c_str(), 0700);
    ::mkdir((dir / "real/wandlo").c_str(), 0700);
    const std::string link = dir / "top";
    ASSERT_EQ(::symlink((dir / "real").c_str(), link.c_str()), 0);
    const struct {
        uid_t owner;
        std::string problem;
    } cases[] = {
        {::geteuid(), ""},
        {0, ""},
        {65534, "Symbolische Verknüpfung " + link +
                    " gehört einem anderen Benutzer (UID 65534), der sie umlenken könnte"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(ProblemOf(link + "/wandlo"), c.problem) << c.owner;
    }
}

}  // namespace
}  // namespace wandlo
