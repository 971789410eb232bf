// The temporaries a killed process leaves beside its files: removed once
// they are provably its own, and nothing else ever.
#include "engine/files/FileAccess.h"
#include "engine/files/TemporaryRecords.h"
#include "engine/platform/FileCalls.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;

// Gives each test a state home, where the records lie in wandlo/temps, and a separate directory
// for the files being replaced. Most tests fork a child that prepares a replacement and is killed,
// then let this process call RemoveStaleTemporaries and compare both places with what should be
// left.
class TemporaryRecordsTest : public ::testing::Test {
protected:
    test::StateHome state;
    test::TempDir dir;

    // The table of file calls outlives a single test. It is reset before and after, so that a test
    // that stops early at an ASSERT cannot leave its hook to the next one.
    void SetUp() override { ActiveFileCalls() = SystemFileCalls(); }
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    // Replacements made under their names at once, as on a file system
    // that has no unnamed files.
    static void WithoutUnnamedFiles()
    {
        ActiveFileCalls().openat = [](int directory, const char* name, int flags, mode_t mode) {
            // O_TMPFILE is made of several bits and shares one with O_DIRECTORY. Comparing the
            // whole value keeps plain opens of directories working; testing for a nonzero result
            // would refuse them too.
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ::openat(directory, name, flags, mode);
        };
    }

    // Asks the real file system by calling open directly, so the answer does not change when
    // WithoutUnnamedFiles has put its hook in place.
    bool HasUnnamedFiles() const
    {
        const int fd = ::open(dir.path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

    // A child that made the replacement of `path` (in `folder` of the test
    // directory) beside it, killed before it could put it in place or remove
    // it: after the replacement got its name, right before the rename; the
    // replacement's name.
    std::string KilledWithTemporaryOf(const std::string& path, const std::string& folder = "")
    {
        // Names that are there already, such as a stray from the test itself, must not be taken
        // for the child's, so the search below returns the first name that is new.
        const std::vector<std::string> before = Temporaries(folder);
        const pid_t child = ::fork();
        if (child == 0) {
            PreparedWrite write = PrepareWholeFile(path, "new", nullptr);
            // The hook is set in the child's copy of the table only; the parent's calls stay as
            // they were. SIGKILL cannot be caught, so no destructor gets to clean up.
            ActiveFileCalls().renameat = [](int, const char*, int, const char*) {
                ::kill(::getpid(), SIGKILL);
                return -1;
            };
            // Gives the replacement its name if it has none yet, then reaches the hooked rename,
            // where the child dies.
            CommitWholeFile(write);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that got past the commit would end through _exit(0) and fail here, as it was not
        // killed at the rename.
        EXPECT_TRUE(WIFSIGNALED(status));
        for (const std::string& name : Temporaries(folder))
            if (std::find(before.begin(), before.end(), name) == before.end())
                return name;
        ADD_FAILURE() << "no replacement left beside " << path;
        return "";
    }

    // The record of the one other process that left one.
    std::string OthersRecord() const
    {
        // A function that returns a value cannot use ASSERT, so a wrong count is only noted and an
        // empty path returned when there is no record.
        const std::vector<std::string> records = OthersRecords();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? "" : state / ("wandlo/temps/" + records[0]);
    }

    // The records of processes other than this one.
    std::vector<std::string> OthersRecords() const
    {
        std::vector<std::string> records = state.Names("wandlo/temps");
        // Record names have the form PID-STARTTIME. The dash belongs to the prefix: with process
        // id 12, "12-" drops "12-500" but keeps "123-500", which a bare "12" would drop as well.
        const std::string own = std::to_string(::getpid()) + "-";
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const std::string& name) { return name.rfind(own, 0) == 0; }),
                      records.end());
        return records;
    }

    std::vector<std::string> Temporaries(const std::string& folder = "") const
    {
        std::vector<std::string> found;
        for (const std::string& name : folder.empty() ? dir.Names() : dir.Names(folder))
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
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last ")". Skipping two characters passes ") " and
    // lands on field 3; the loop then reads 20 fields, and the last one read is field 22. The
    // process must still have its entry in /proc, running or unreaped.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

TEST_F(TemporaryRecordsTest, AKilledProcessesTemporaryGoesAndNothingElse)
{
    // One way to alter the leftover between the kill and the cleanup. The change gets the
    // leftover's full path, and removed says whether the cleanup may still take it.
    struct Case {
        const char* what;
        std::function<void(const std::string& temp)> change;
        bool removed;
        bool needsRoot = false;
    };
    const std::string other = dir.Write("other.txt", "someone else's");
    // Each case after the first breaks one thing that ties the leftover to its record: which file
    // it is, its type, its single link or its owner. One such difference is enough to keep it.
    const std::vector<Case> cases = {
        {"as it was left", [](const std::string&) {}, true},
        {"another file under its name",
         [](const std::string& temp) {
             ::unlink(temp.c_str());
             // With the old name unlinked first, this creates another file; writing without the
             // unlink would only change the contents of the recorded one.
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
        // lstat looks at the name itself, so the symbolic link counts as present without being
        // followed to other.txt.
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

// Where the file system can, a replacement has no name until it is
// committed: a write dropped or killed before then leaves nothing, not
// even work for a later run. Elsewhere it is named when it is made, and a
// kill leaves it for the next run to remove.
TEST_F(TemporaryRecordsTest, AReplacementIsNamedWhenCommittedWhereTheFileSystemCan)
{
    // The round without names needs a file system that can do it and is skipped elsewhere; the
    // other round runs everywhere, since the hook refuses O_TMPFILE.
    for (const bool unnamed : {true, false}) {
        if (unnamed && !HasUnnamedFiles())
            continue;
        ActiveFileCalls() = SystemFileCalls();
        if (!unnamed)
            WithoutUnnamedFiles();
        const std::string how = unnamed ? "made without a name" : "made under its name";
        const std::string target = dir.Write("a.txt", "old");
        {
            // The inner scope ends this write without a commit, so its destructor has run by the
            // time the list is checked again below.
            PreparedWrite dropped = PrepareWholeFile(target, "dropped", nullptr);
            EXPECT_EQ(Temporaries().size(), unnamed ? 0u : 1u) << how;
        }
        EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << how;
        PreparedWrite write = PrepareWholeFile(target, "new", nullptr);
        EXPECT_EQ(Temporaries().size(), unnamed ? 0u : 1u) << how;
        CommitWholeFile(write);
        EXPECT_EQ(ReadBytes(target), "new") << how;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << how;

        const pid_t child = ::fork();
        if (child == 0) {
            // Killed between preparing and committing, unlike in KilledWithTemporaryOf. The child
            // inherits the hook through fork, so it makes its replacement the same way as the
            // parent in this round.
            PreparedWrite killed = PrepareWholeFile(target, "newer", nullptr);
            ::kill(::getpid(), SIGKILL);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        const std::vector<std::string> left = Temporaries();
        EXPECT_EQ(left.size(), unnamed ? 0u : 1u) << how;
        // With no leftover the expected list is empty, and left[0] is not touched.
        EXPECT_EQ(RemoveStaleTemporaries(), left.empty() ? std::vector<std::string>{} : std::vector<std::string>{dir / left[0]})
            << how;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << how;
        EXPECT_EQ(OthersRecords(), std::vector<std::string>{}) << how;
        EXPECT_EQ(ReadBytes(target), "new") << how;
    }
}

// A record is a process's as long as a process with its id and start time
// lives: this one's, or another's; an id now used by a younger process is
// not the record's.
TEST_F(TemporaryRecordsTest, ALiveProcessesTemporariesStay)
{
    const std::string target = dir.Write("a.txt", "old");
    {
        WithoutUnnamedFiles();
        // Still open while the cleanup runs in the same process: its record belongs to a living
        // process, this one, so the replacement must stay.
        PreparedWrite ours = PrepareWholeFile(target, "new", nullptr);
        EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
        EXPECT_EQ(Temporaries().size(), 1u);
        ActiveFileCalls() = SystemFileCalls();
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});

    const std::string temp = dir / KilledWithTemporaryOf(target);
    // This process may have a record of its own from the block above, so records that start with
    // its id are dropped before the child's is counted.
    std::vector<std::string> records = state.Names("wandlo/temps");
    const std::string own = std::to_string(::getpid()) + "-";
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const std::string& name) { return name.rfind(own, 0) == 0; }),
                  records.end());
    ASSERT_EQ(records.size(), 1u);
    const std::string record = state / ("wandlo/temps/" + records[0]);
    const pid_t parent = ::getppid();
    // Under this name the dead child's record looks like that of the test's parent, which is
    // certain to be alive. Nobody holds a lock on it, so here the id and start time alone must
    // protect the leftover.
    const std::string asParents = state / ("wandlo/temps/" + std::to_string(parent) + "-" + StartTimeOf(parent));
    ASSERT_EQ(::rename(record.c_str(), asParents.c_str()), 0);
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(temp), "new");
    // The id still names a living process, but its start time is not 1, so the record's process
    // counts as ended and the same leftover now goes.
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
        WithoutUnnamedFiles();
        // Stays open through all the rounds below, so its line must survive however often the
        // record is shortened. It is the one replacement left after the kill.
        PreparedWrite open = PrepareWholeFile(held, "new", nullptr);
        // Odd rounds are committed and even ones dropped, so both ways of finishing a replacement
        // are covered. Round 700 is dropped, which makes 699 the last number to reach busy.txt.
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
        // The limit is 80 << 10 = 81920 bytes for a record, although the child made 701
        // replacements.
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
    // mkdir takes the umask off the mode it is given, so the write permission for others has to be
    // set by a separate chmod.
    ASSERT_EQ(::chmod((state / "wandlo/temps").c_str(), 0777), 0);
    const std::string target = dir.Write("a.txt", "old");
    // The child still makes its replacement: a record that cannot be kept does not stop the write.
    // The price is that the leftover is unknown to the cleanup and stays, as the checks below
    // expect.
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
    ASSERT_FALSE(KilledWithTemporaryOf(target, "t").empty());
    // The two names are the target and the child's replacement.
    ASSERT_EQ(dir.Names("t").size(), 2u);
    // A rename keeps the directory itself, only under another name. The new, empty t must not be
    // mistaken for it, or the record would be dropped as done while the leftover is still in away.
    ASSERT_EQ(::rename((dir / "t").c_str(), (dir / "away").c_str()), 0);
    dir.MakeDir("t");  // another directory by that name
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{});
    EXPECT_EQ(dir.Names("away").size(), 2u);
    EXPECT_EQ(state.Names("wandlo/temps").size(), 1u);
    ASSERT_EQ(::rmdir((dir / "t").c_str()), 0);
    ASSERT_EQ(::rename((dir / "away").c_str(), (dir / "t").c_str()), 0);
    // With the recorded directory back under its name, the waiting record is followed after all:
    // the leftover goes, the target stays, and the record has nothing more to wait for.
    const std::vector<std::string> removed = RemoveStaleTemporaries();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(dir.Names("t"), before);
    EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{});
}

// A record names its process by id and start time, and its header by host,
// boot and process-id namespace, as the process itself saw them; seen from
// another time or process-id namespace, or from another machine with the
// same name sharing the home, they may name no process or an unrelated
// one. The process's lock on its record tells it lives.
TEST_F(TemporaryRecordsTest, ALiveProcessesTemporariesStayWhateverItsRecordSeemsToSay)
{
    // Each fake changes what the record of a child that is still running says, by its name or its
    // contents, so that only the lock can show that the child lives.
    struct Case {
        const char* what;
        std::function<void(const std::string& record, pid_t pid)> fake;
    };
    // Replaces the part after the last slash and leaves the record in its directory. The file
    // stays the same one under the new name, so the child's lock on it holds.
    const auto renameTo = [](const std::string& record, const std::string& name) {
        const std::string renamed = record.substr(0, record.rfind('/') + 1) + name;
        ASSERT_EQ(::rename(record.c_str(), renamed.c_str()), 0);
    };
    const std::vector<Case> cases = {
        {"its start time read otherwise",
         [&](const std::string& record, pid_t pid) { renameTo(record, std::to_string(pid) + "-1"); }},
        {"its id naming no process",
         [&](const std::string& record, pid_t pid) {
             // A child that has ended and been reaped leaves an id that was valid a moment ago and
             // now names no process. Without the waitpid it would still be listed.
             const pid_t ended = ::fork();
             if (ended == 0)
                 ::_exit(0);
             ::waitpid(ended, nullptr, 0);
             renameTo(record, std::to_string(ended) + "-" + StartTimeOf(pid));
         }},
        {"another boot",
         [](const std::string& record, pid_t) {
             std::string text = ReadBytes(record);
             // The boot is the fourth field, so this steps past three spaces. In "a b c d e" they
             // are at 1, 3 and 5, which makes boot 6 and end 7.
             const std::size_t boot = text.find(' ', text.find(' ', text.find(' ') + 1) + 1) + 1;
             const std::size_t end = text.find(' ', boot);
             const std::string zeros(end - boot, '0');
             // Written in place, without truncating and with just as many zeros as the field had
             // characters, so the other fields keep their offsets and the locked file is not
             // replaced by a new one.
             const int fd = ::open(record.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(boot)),
                       static_cast<ssize_t>(zeros.size()));
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        const std::string target = dir.Write("a.txt", "old");
        // Two pipes keep the processes in step: over ready the child reports that its replacement
        // exists, and hold keeps it alive until the parent closes the writing end.
        int ready[2], hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t child = ::fork();
        // The child has to close its own copy of hold's writing end first. While that copy is open
        // its read can never see the end of the pipe, and it would wait for ever.
        if (child == 0) {
            ::close(hold[1]);
            WithoutUnnamedFiles();
            PreparedWrite write = PrepareWholeFile(target, "new", nullptr);
            char byte = 0;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(hold[0], &byte, 1);
            ::kill(::getpid(), SIGKILL);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        // The parent has already closed its writing end of ready, so a child that died early makes
        // this read return 0 and fail instead of blocking.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << c.what;
        ::close(ready[0]);
        ASSERT_EQ(Temporaries().size(), 1u) << c.what;
        const std::string temp = dir / Temporaries()[0];
        c.fake(OthersRecord(), child);
        EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(ReadBytes(temp), "new") << c.what;
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
        // The faked record is unchanged, but the lock went with the child. The same record that
        // protected the leftover a moment ago now leads to its removal.
        EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{temp}) << c.what;
        EXPECT_EQ(ReadBytes(target), "old") << c.what;
        EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{}) << c.what;
    }
}

// A process that ended but that nobody reaped still shows its id and
// start time; its temporaries are gone with it.
TEST_F(TemporaryRecordsTest, AnUnreapedProcessesTemporaryGoes)
{
    const std::string target = dir.Write("a.txt", "old");
    const pid_t child = ::fork();
    if (child == 0) {
        WithoutUnnamedFiles();
        PreparedWrite write = PrepareWholeFile(target, "new", nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    siginfo_t info{};
    // WNOWAIT waits for the child's end but leaves it unreaped, so its entry in /proc is still
    // there during the cleanup. An ordinary wait would remove the very state this test is about.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(Temporaries().size(), 1u);
    const std::string temp = dir / Temporaries()[0];
    EXPECT_EQ(RemoveStaleTemporaries(), std::vector<std::string>{temp});
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(ReadBytes(target), "old");
}

// A damaged record is left as it is, and nothing it names is removed; a
// last line cut short is one the process had not finished writing.
TEST_F(TemporaryRecordsTest, ADamagedRecordRemovesNothing)
{
    // The damage function gets the record's text and the path of the test directory and returns
    // the text to write back; removed says whether the leftover may still go.
    struct Case {
        const char* what;
        std::function<std::string(const std::string& text, const std::string& path)> damage;
        bool removed;
    };
    // The record's path as "LENGTH PATH" is written.
    const auto pathAs = [](const std::string& text, const std::string& path, const std::string& length,
                           const std::string& instead) {
        // The space before and the line end after make sure that a whole length and path at the
        // end of a line is found. For "/tmp/x" the text sought is " 6 /tmp/x\n".
        const std::string was = " " + std::to_string(path.size()) + " " + path + "\n";
        std::string changed = text;
        const std::size_t at = changed.find(was);
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? changed : changed.replace(at, was.size(), " " + length + " " + instead + "\n");
    };
    const std::vector<Case> cases = {
        {"as it was left", [](const std::string& text, const std::string&) { return text; }, true},
        {"a huge path length",
         [&](const std::string& text, const std::string& path) { return pathAs(text, path, "99999999999999", path); },
         false},
        {"a negative path length",
         [&](const std::string& text, const std::string& path) { return pathAs(text, path, "-1", path); }, false},
        {"a path longer than its length",
         [&](const std::string& text, const std::string& path) {
             return pathAs(text, path, std::to_string(path.size() - 1), path);
         },
         false},
        {"a NUL in the path",
         [&](const std::string& text, const std::string& path) {
             // The count of 1 puts a real NUL into the string, and the length written counts it,
             // so nothing but the NUL is wrong with this line.
             const std::string withNul = path + std::string(1, '\0') + "/x";
             return pathAs(text, path, std::to_string(withNul.size()), withNul);
         },
         false},
        {"a relative path",
         [&](const std::string& text, const std::string& path) {
             // Dropping the leading "/" shortens the path by one, and the length follows, so it is
             // refused for being relative and not for a wrong length.
             return pathAs(text, path, std::to_string(path.size() - 1), path.substr(1));
         },
         false},
        {"a path with .. leading elsewhere",
         [&](const std::string& text, const std::string& path) {
             // The length is right here too: "/tmp/x" becomes "/tmp/x/.." with length 9.
             const std::string up = path + "/..";
             return pathAs(text, path, std::to_string(up.size()), up);
         },
         false},
        {"an unknown line", [](const std::string& text, const std::string&) { return text + "x 7 1 2\n"; }, false},
        {"a line with more than it holds",
         [](const std::string& text, const std::string&) { return text + "g 7 8\n"; }, false},
        {"a last line cut short", [](const std::string& text, const std::string&) { return text + "g 1"; }, true},
        {"a last line cut short in its path",
         [](const std::string& text, const std::string&) { return text + "t 7 1 2 .wandlo-Abcdef 40 /tm"; }, true},
    };
    for (const Case& c : cases) {
        const std::string target = dir.Write("a.txt", "old");
        const std::string temp = dir / KilledWithTemporaryOf(target);
        const std::string record = OthersRecord();
        const std::string damaged = c.damage(ReadBytes(record), dir.path());
        test::WriteBytes(record, damaged);
        EXPECT_EQ(RemoveStaleTemporaries(), c.removed ? std::vector<std::string>{temp} : std::vector<std::string>{})
            << c.what;
        struct stat st;
        EXPECT_EQ(::lstat(temp.c_str(), &st) == 0, !c.removed) << c.what;
        EXPECT_EQ(ReadBytes(target), "old") << c.what;
        if (c.removed) {
            EXPECT_EQ(state.Names("wandlo/temps"), std::vector<std::string>{}) << c.what;
        } else {
            // The record must be left byte for byte. It is then removed by hand, as OthersRecord
            // expects to find exactly one in the next case.
            EXPECT_EQ(ReadBytes(record), damaged) << c.what;
            ::unlink(record.c_str());
        }
        ::unlink(temp.c_str());
    }
}

// Where the file system keeps no time of birth (ext4 with small inodes) a
// file the user made under a removed leftover's name may get its inode;
// its generation tells it apart.
TEST_F(TemporaryRecordsTest, WithoutTimesOfBirthAFileUnderALeftoversNameAndInodeStays)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "mounting an image needs root";
    const std::string image = dir / "disk.img", disk = dir.MakeDir("disk");
    // Inodes of 128 bytes have no room for a time of birth. The commands are joined with &&, so
    // one failure, such as a missing mkfs.ext4, skips the test.
    const std::string make = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + disk + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "cannot make and mount a small ext4 image";
    // Unmounts however the test ends, including the early returns of ASSERT and GTEST_SKIP. As a
    // local it goes before the fixture's directory, which therefore is not removed with the image
    // still mounted on it.
    struct Mounted {
        std::string unmount;
        ~Mounted() { (void)!std::system(unmount.c_str()); }
    } mounted{"umount '" + disk + "'"};
    const std::string target = disk + "/a.txt";
    test::WriteBytes(target, "old");
    struct Case {
        const char* what;
        bool replaced;
    };
    for (const Case& c : {Case{"as it was left", false}, Case{"the user's file in its place", true}}) {
        const std::string name = KilledWithTemporaryOf(target, "disk");
        ASSERT_FALSE(name.empty()) << c.what;
        const std::string temp = disk + "/" + name;
        struct statx sx {};
        ASSERT_EQ(::statx(AT_FDCWD, temp.c_str(), 0, STATX_BTIME | STATX_INO, &sx), 0);
        // statx sets a bit in stx_mask for each value it could supply, so a missing STATX_BTIME
        // bit means that there is no time of birth.
        if (sx.stx_mask & STATX_BTIME)
            GTEST_SKIP() << "this ext4 keeps times of birth";
        if (c.replaced) {
            const std::uint64_t inode = sx.stx_ino;
            ASSERT_EQ(::unlink(temp.c_str()), 0);
            test::WriteBytes(temp, "the user's");
            ASSERT_EQ(::statx(AT_FDCWD, temp.c_str(), 0, STATX_INO, &sx), 0);
            // If the new file got another inode, the inode alone would tell the two apart and the
            // case would prove nothing about generations.
            EXPECT_EQ(sx.stx_ino, inode) << "the inode was not reused";
        }
        const std::vector<std::string> removed = RemoveStaleTemporaries();
        EXPECT_EQ(removed, c.replaced ? std::vector<std::string>{} : std::vector<std::string>{temp}) << c.what;
        if (c.replaced) {
            EXPECT_EQ(ReadBytes(temp), "the user's") << c.what;
        }
        ::unlink(temp.c_str());
        for (const std::string& record : state.Names("wandlo/temps"))
            if (record.rfind(std::to_string(::getpid()) + "-", 0) != 0)
                ::unlink((state / ("wandlo/temps/" + record)).c_str());
    }
    EXPECT_EQ(ReadBytes(target), "old");
}

// A state directory that cannot take a record is not tried again for each
// temporary of the process.
TEST_F(TemporaryRecordsTest, AStateDirectoryThatCannotTakeTheRecordIsTriedOnce)
{
    ASSERT_EQ(::mkdir((state / "wandlo").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((state / "wandlo").c_str(), 0777), 0);
    const std::string target = dir.Write("a.txt", "old");
    {
        // The replacement is prepared although others may write to the state directory, which
        // rules out a record there. The scope drops it uncommitted.
        PreparedWrite first = PrepareWholeFile(target, "new", nullptr);
    }
    EXPECT_EQ(state.Names("wandlo"), std::vector<std::string>{});
    // From here on the mode no longer stands in the way, so another attempt could succeed; the
    // empty listing while the second replacement is open shows that no record was made.
    ASSERT_EQ(::chmod((state / "wandlo").c_str(), 0700), 0);
    {
        PreparedWrite second = PrepareWholeFile(target, "new", nullptr);
        EXPECT_EQ(state.Names("wandlo"), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadBytes(target), "old");
}

}  // namespace
}  // namespace wandlo
