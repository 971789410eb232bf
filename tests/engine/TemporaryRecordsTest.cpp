// The temporaries a killed process leaves beside its files: removed once
// they are provably its own, and nothing else ever.
#include "engine/FileAccess.h"
#include "engine/TemporaryRecords.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;

class TemporaryRecordsTest : public ::testing::Test {
protected:
    test::StateHome state;
    test::TempDir dir;

    // A child that made the replacement of `path` beside it, killed before
    // it could put it in place or remove it; the replacement's name.
    std::string KilledWithTemporaryOf(const std::string& path)
    {
        const std::vector<std::string> before = Temporaries();
        const pid_t child = ::fork();
        if (child == 0) {
            PreparedWrite write = PrepareWholeFile(path, "new", nullptr);
            ::kill(::getpid(), SIGKILL);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        for (const std::string& name : Temporaries())
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        ADD_FAILURE() << "no replacement left beside " << path;
        return "";
    }

    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> found;
        for (const std::string& name : dir.Names())
            if (IsTemporaryName(name))
                found.push_back(name);
        return found;
    }
};

// The start time of a process, /proc/PID/stat field 22.
std::string StartTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

TEST_F(TemporaryRecordsTest, AKilledProcessesTemporaryGoesAndNothingElse)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& temp)> change;
        bool removed;
        bool needsRoot = false;
    };
    const std::string other = dir.Write("other.txt", "someone else's");
    const std::vector<Case> cases = {
        {"as it was left", [](const std::string&) {}, true},
        {"another file under its name",
         [](const std::string& temp) {
             ::unlink(temp.c_str());
             test::WriteBytes(temp, "another");
         },
         false},
        {"a symbolic link under its name",
         [&](const std::string& temp) {
             ::unlink(temp.c_str());
             ASSERT_EQ(::symlink(other.c_str(), temp.c_str()), 0);
         },
         false},
        {"a second name", [&](const std::string& temp) { ASSERT_EQ(::link(temp.c_str(), (dir / "kept").c_str()), 0); },
         false},
        {"another user's", [](const std::string& temp) { ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0); }, false,
         true},
    };
    // One of ours by its name, that no record names.
    const std::string stray = dir.Write(".wandlo-Stray1", "stray");
    for (const Case& c : cases) {
        if (c.needsRoot && !test::RunningAsRoot())
            continue;
        const std::string target = dir.Write("a.txt", "old");
        const std::string temp = dir / KilledWithTemporaryOf(target);
        c.change(temp);
        const std::vector<std::string> removed = RemoveStaleTemporaries();
        EXPECT_EQ(removed, c.removed ? std::vector<std::string>{temp} : std::vector<std::string>{}) << c.what;
        struct stat st;
        EXPECT_EQ(::lstat(temp.c_str(), &st) == 0, !c.removed) << c.what;
        EXPECT_EQ(ReadBytes(target), "old") << c.what;
        EXPECT_EQ(ReadBytes(other), "someone else's") << c.what;
        EXPECT_EQ(ReadBytes(stray), "stray") << c.what;
        // Nothing it names can turn up again.
        EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{}) << c.what;
        ::unlink(temp.c_str());
        ::unlink((dir / "kept").c_str());
    }
}

// A record is a process's as long as a process with its id and start time
// lives: this one's, or another's; an id now used by a younger process is
// not the record's.
TEST_F(TemporaryRecordsTest, ALiveProcessesTemporariesStay)
{
    const std::string target = dir.Write("a.txt", "old");
    {
        PreparedWrite ours = PrepareWholeFile(target, "new", nullptr);
        EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
        EXPECT_EQ(Temporaries().size(), 1u);
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});

    const std::string temp = dir / KilledWithTemporaryOf(target);
    std::vector<std::string> records = state.Names("wandlo/temps");
    const std::string own = std::to_string(::getpid()) + "-";
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const std::string& name) { return name.rfind(own, 0) == 0; }),
                  records.end());
    ASSERT_EQ(records.size(), 1u);
    const std::string record = state / ("wandlo/temps/" + records[0]);
    const pid_t parent = ::getppid();
    const std::string asParents = state / ("wandlo/temps/" + std::to_string(parent) + "-" + StartTimeOf(parent));
    ASSERT_EQ(::rename(record.c_str(), asParents.c_str()), 0);
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(temp), "new");
    const std::string youngerThanItsId = state / ("wandlo/temps/" + std::to_string(parent) + "-1");
    ASSERT_EQ(::rename(asParents.c_str(), youngerThanItsId.c_str()), 0);
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{temp});
    EXPECT_EQ(ReadBytes(target), "old");
}

// However many temporaries a process made, its record holds those still
// open, and stays small.
TEST_F(TemporaryRecordsTest, ALongRunsRecordKeepsWhatIsStillOpen)
{
    const std::string held = dir.Write("held.txt", "old");
    const std::string busy = dir.Write("busy.txt", "0");
    const pid_t child = ::fork();
    if (child == 0) {
        PreparedWrite open = PrepareWholeFile(held, "new", nullptr);
        for (int i = 1; i <= 700; ++i) {
            const std::string bytes = std::to_string(i);
            PreparedWrite write = PrepareWholeFile(busy, bytes, nullptr);
            if (i % 2)
                CommitWholeFile(write);
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const std::vector<std::string> left = Temporaries();
    ASSERT_EQ(left.size(), 1u);
    for (const std::string& name : state.Names("wandlo/temps")) {
        struct stat st;
        ASSERT_EQ(::stat((state / ("wandlo/temps/" + name)).c_str(), &st), 0);
        EXPECT_LT(st.st_size, 80 << 10) << name;
    }
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{dir / left[0]});
    EXPECT_EQ(ReadBytes(held), "old");
    EXPECT_EQ(ReadBytes(busy), "699");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// Records where another user could write are neither made nor followed.
TEST_F(TemporaryRecordsTest, RecordsAnotherUserCouldWriteAreNotUsed)
{
    ASSERT_EQ(::mkdir((state / "wandlo").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((state / "wandlo/temps").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((state / "wandlo/temps").c_str(), 0777), 0);
    const std::string target = dir.Write("a.txt", "old");
    const std::string temp = dir / KilledWithTemporaryOf(target);
    EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{});
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(temp), "new");
}

// A directory that is not where it was may come back: the record waits.
TEST_F(TemporaryRecordsTest, ATemporaryWhoseDirectoryIsAwayWaitsForIt)
{
    const std::string target = dir.Write("t/a.txt", "old");
    const std::vector<std::string> before = dir.Names("t");
    const pid_t child = ::fork();
    if (child == 0) {
        PreparedWrite write = PrepareWholeFile(target, "new", nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(dir.Names("t").size(), 2u);
    ASSERT_EQ(::rename((dir / "t").c_str(), (dir / "away").c_str()), 0);
    dir.MakeDir("t");  // another directory by that name
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
    EXPECT_EQ(dir.Names("away").size(), 2u);
    EXPECT_EQ(state.Names("wandlo/temps").size(), 1u);
    ASSERT_EQ(::rmdir((dir / "t").c_str()), 0);
    ASSERT_EQ(::rename((dir / "away").c_str(), (dir / "t").c_str()), 0);
    const std::vector<std::string> removed = RemoveStaleTemporaries();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(dir.Names("t"), before);
    EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{});
}

}  // namespace
}  // namespace wandlo
