// The run journal: runs through the engine, their undo, and what the
// journal keeps and prunes, each test with a journal of its own.
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "engine/run/Substitution.h"
#include "engine/journal/Undo.h"
#include "support/OneThreadRun.h"
#include "support/RecordingHooks.h"
#include "support/TempDir.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <functional>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        ::unsetenv("WANDLO_JOURNAL_MAX");
    }
    void TearDown() override
    {
        ActiveFileCalls() = SystemFileCalls();
        ::unsetenv("WANDLO_JOURNAL_MAX");
    }

    std::string Journal() const { return state / "wandlo/runs"; }
    JournalPlace Place()
    {
        std::string warning;
        JournalPlace place = DefaultJournalPlace(warning);
        EXPECT_EQ(warning, "");
        return place;
    }

    // Runs the entries with one pair through the journal as a window or
    // wandlo-run would; the journal's warning, if any.
    std::string Run(std::vector<std::string> entries, const std::string& oldLine = "a",
                    const std::string& newLine = "X", const std::string& project = kNoProject)
    {
        EntryList list(std::move(entries));
        LinePairs pairs(oldLine, newLine);
        std::uint32_t total = 0;
        const JournaledRun journal(project, list, total);
        RunSettings settings;
        settings.journal = journal.Journal();
        RunSubstitution(list, pairs, hooks, total, settings);
        return journal.Warning();
    }

    // Runs the file in a child whose files may not grow past `limit` bytes;
    // true when the run failed there, as it must.
    bool RunFailsUnderFileSizeLimit(const std::string& file, rlim_t limit)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit size = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
            try {
                Run({file});
            } catch (const Failure&) {
                ::_exit(0);
            }
            ::_exit(1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A small tmpfs at `name` in dir, for files on another file system;
    // empty, with the reason, where it cannot be mounted.
    std::string MountedTmpfs(const std::string& name, std::string& why)
    {
        if (!test::RunningAsRoot()) {
            why = "mounting a tmpfs needs root";
            return {};
        }
        const std::string disk = dir.MakeDir(name);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
            why = "this machine does not allow mounting a tmpfs";
            return {};
        }
        return disk;
    }

    UndoReport Undo(unsigned number = 0)
    {
        std::string warning;
        UndoReport report = UndoRun(Place(), number, true, warning);
        EXPECT_EQ(warning, "");
        return report;
    }

    std::vector<unsigned> Runs() const { return JournalRunNumbers(Journal()); }
    JournalRun RunEntry(unsigned number) const
    {
        const auto run = ReadJournalRun(Journal(), number);
        EXPECT_TRUE(run) << number;
        return run ? *run : JournalRun{};
    }

    TempDir dir;
    TempDir state;
    test::CallLog log;
    test::RecordingHooks hooks{log};
};

// Every kind of file a run meets comes back as it was: bytes, mode, owner
// and hard links; the same file twice in one run goes back step by step.
TEST_F(JournalTest, UndoGivesEveryFileItsOriginalBack)
{
    const std::string plain = dir.Write("t/plain.txt", "a b\na");
    const std::string crlf = dir.Write("t/crlf.txt", "no match\r\n");
    const std::string linked = dir.Write("t/linked.txt", "a\n");
    const std::string other = dir / "elsewhere";
    ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
    ::chmod(plain.c_str(), 0640);
    ::chmod(crlf.c_str(), 0604);
    if (test::RunningAsRoot()) {
        ASSERT_EQ(::chown(crlf.c_str(), 65534, 65534), 0);
    }
    const struct stat before = StatOf(plain);

    EXPECT_EQ(Run({dir / "t/*.txt", plain}), "");
    EXPECT_EQ(ReadBytes(plain), "X b\r\nX\r\n");
    EXPECT_EQ(ReadBytes(other), "X\r\n");
    const JournalRun run = RunEntry(1);
    EXPECT_EQ(run.project, kNoProject);
    EXPECT_EQ(run.total, 4u);
    ASSERT_EQ(run.files.size(), 4u);
    // The replaced inode itself is kept: nothing was copied.
    EXPECT_EQ(run.files[2].target, plain);
    EXPECT_EQ(StatOf(run.files[2].kept).st_ino, before.st_ino);
    EXPECT_EQ(StatOf(run.files[2].kept).st_nlink, 1u);
    EXPECT_EQ(StatOf(Journal()).st_mode & 07777, 0700u);

    const UndoReport report = Undo();
    EXPECT_EQ(report.run, 1u);
    EXPECT_EQ(report.restored, (std::vector<std::string>{plain, linked, crlf}));
    EXPECT_TRUE(report.changed.empty() && report.gone.empty() && report.refused.empty() && report.failed.empty());
    EXPECT_EQ(ReadBytes(plain), "a b\na");
    EXPECT_EQ(ReadBytes(crlf), "no match\r\n");
    EXPECT_EQ(ReadBytes(other), "a\n");
    EXPECT_EQ(StatOf(plain).st_mode & 07777, 0640u);
    EXPECT_EQ(StatOf(crlf).st_mode & 07777, 0604u);
    if (test::RunningAsRoot()) {
        EXPECT_EQ(StatOf(crlf).st_uid, 65534u);
    }
    EXPECT_EQ(StatOf(linked).st_ino, StatOf(other).st_ino);
    EXPECT_EQ(StatOf(linked).st_nlink, 2u);
    EXPECT_EQ(report.undoRun, 2u);
}

TEST_F(JournalTest, AFileChangedOrDeletedSinceIsNamedAndLeft)
{
    const std::string kept = dir.Write("t/1.txt", "a");
    const std::string edited = dir.Write("t/2.txt", "a");
    const std::string deleted = dir.Write("t/3.txt", "a");
    const std::string same = dir.Write("t/4.txt", "a");
    Run({dir / "t/*.txt"});
    test::WriteBytes(edited, "X\r\nby hand\r\n");
    ::unlink(deleted.c_str());
    test::WriteBytes(same, "a");  // put back by hand
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.restored, std::vector<std::string>{kept});
    EXPECT_EQ(report.changed, std::vector<std::string>{edited});
    EXPECT_EQ(report.gone, std::vector<std::string>{deleted});
    EXPECT_EQ(report.unchanged, std::vector<std::string>{same});
    EXPECT_EQ(ReadBytes(kept), "a");
    EXPECT_EQ(ReadBytes(edited), "X\r\nby hand\r\n");
    EXPECT_FALSE(IsExistingFile(deleted));
}

// The bytes are what the run wrote only when they are, not when the size
// is: an edit of the same size, its time of last change put back, is
// changed since.
TEST_F(JournalTest, ASameSizeEditWithItsTimePutBackIsChangedSince)
{
    const std::string f = dir.Write("f.txt", "a b");
    Run({f});
    ASSERT_EQ(ReadBytes(f), "X b\r\n");
    const struct stat written = StatOf(f);
    test::WriteBytes(f, "Y b\r\n");
    const struct timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.changed, std::vector<std::string>{f});
    EXPECT_TRUE(report.restored.empty());
    EXPECT_EQ(ReadBytes(f), "Y b\r\n");
}

// Puts the system's file calls back when it goes, also where a failed
// ASSERT leaves a loop's turn early.
struct SystemFileCallsAtEnd {
    ~SystemFileCallsAtEnd() { ActiveFileCalls() = SystemFileCalls(); }
};

// Makes the kernel look as if it had no openat2, for the walk that opens
// one component after another instead.
void WithoutOpenat2()
{
    ActiveFileCalls().openat2 = [](int, const char*, const open_how&) {
        errno = ENOSYS;
        return -1;
    };
}

bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Undo writes only to the very file the run replaced. Where the user moved
// the file, or a directory of its path, away and put a symbolic link in
// its place, or put another directory there, the file is named and left
// alone, and what the link leads to keeps what the run wrote; with
// openat2 and with the walk without it.
TEST_F(JournalTest, UndoWritesNothingWhereALinkOrAnotherDirectoryNowLeads)
{
    struct Case {
        const char* what;
        const char* moved;  // under the tree, moved to the same name under "away"
        bool linked;        // a link to it in its place, else a new directory with a copy of the file
    };
    const Case cases[] = {
        {"the file, a link in its place", "t/sub/f.txt", true},
        {"its directory, a link in its place", "t/sub", true},
        {"a directory above, a link in its place", "t", true},
        {"its directory, another in its place", "t/sub", false},
    };
    for (const bool openat2 : {true, false}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (openat2 ? "" : ", without openat2");
            std::filesystem::remove_all(dir / "t");
            std::filesystem::remove_all(dir / "away");
            const std::string f = dir.Write("t/sub/f.txt", "a");
            const SystemFileCallsAtEnd restore;
            if (!openat2)
                WithoutOpenat2();
            Run({f});
            ASSERT_EQ(ReadBytes(f), "X\r\n") << what;
            const std::string from = dir / c.moved;
            const std::string to = dir / ("away/" + std::string(c.moved));
            std::filesystem::create_directories(std::filesystem::path(to).parent_path());
            ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << what;
            if (c.linked) {
                ASSERT_EQ(::symlink(to.c_str(), from.c_str()), 0) << what;
            } else {
                dir.MakeDir(c.moved);
                test::WriteBytes(f, "X\r\n");
            }
            const UndoReport report = Undo(Runs().back());
            EXPECT_EQ(report.displaced, std::vector<std::string>{f}) << what;
            EXPECT_TRUE(report.restored.empty()) << what;
            EXPECT_TRUE(report.failed.empty()) << what;
            const std::string away = dir / "away/t/sub/f.txt";
            EXPECT_EQ(ReadBytes(away), "X\r\n") << what;
            EXPECT_EQ(ReadBytes(f), "X\r\n") << what;
            EXPECT_EQ(IsLink(from), c.linked) << what;
        }
    }
}

// A file named through a symbolic link, or through a link to its
// directory, had the file the link leads to replaced: the journal names
// that file, and undo restores it there; the links stay links.
TEST_F(JournalTest, AFileNamedThroughALinkIsRestoredWhereTheRunWroteIt)
{
    for (const bool openat2 : {true, false}) {
        std::filesystem::remove_all(dir / "real");
        const std::string f = dir.Write("real/f.txt", "a");
        const std::string g = dir.Write("real/g.txt", "a");
        ::unlink((dir / "f-link.txt").c_str());
        ::unlink((dir / "dir-link").c_str());
        ASSERT_EQ(::symlink(f.c_str(), (dir / "f-link.txt").c_str()), 0);
        ASSERT_EQ(::symlink("real", (dir / "dir-link").c_str()), 0);
        const SystemFileCallsAtEnd restore;
        if (!openat2)
            WithoutOpenat2();
        Run({dir / "f-link.txt", dir / "dir-link/g.txt"});
        ASSERT_EQ(ReadBytes(f), "X\r\n");
        ASSERT_EQ(ReadBytes(g), "X\r\n");
        const JournalRun run = RunEntry(Runs().back());
        ASSERT_EQ(run.files.size(), 2u);
        EXPECT_EQ(run.files[0].target, f);
        EXPECT_EQ(run.files[1].target, g);
        const UndoReport report = Undo(run.number);
        EXPECT_EQ(report.restored, (std::vector<std::string>{g, f})) << openat2;
        EXPECT_TRUE(report.displaced.empty()) << openat2;
        EXPECT_EQ(ReadBytes(f), "a");
        EXPECT_EQ(ReadBytes(g), "a");
        EXPECT_TRUE(IsLink(dir / "f-link.txt"));
        EXPECT_TRUE(IsLink(dir / "dir-link"));
    }
}

// A record names the directory the file was replaced in. One without it,
// as older runs wrote them, still undoes, and still never through a link.
TEST_F(JournalTest, RecordsWithoutTheirFilesDirectoryStillUndoWithoutLinks)
{
    const std::string f = dir.Write("t/one/f.txt", "a");
    const std::string g = dir.Write("t/two/g.txt", "a");
    Run({f, g});
    JournalRun run = RunEntry(1);
    ASSERT_EQ(run.files.size(), 2u);
    const struct stat one = StatOf(dir / "t/one");
    EXPECT_EQ(run.files[0].directory, (InodeId{one.st_dev, one.st_ino}));

    // The keep records as they were before they named the directory.
    const std::string manifest = Journal() + "/1/manifest";
    std::string old;
    std::istringstream lines(ReadBytes(manifest));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("keep\t", 0) == 0)
            while (std::count(line.begin(), line.end(), '\t') > 7)
                line.erase(line.rfind('\t'));
        old += line + "\n";
    }
    test::WriteBytes(manifest, old);
    run = RunEntry(1);
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_FALSE(run.files[0].directory);
    EXPECT_EQ(run.files[1].target, g);

    ASSERT_EQ(::rename((dir / "t/two").c_str(), (dir / "away").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "away").c_str(), (dir / "t/two").c_str()), 0);
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.restored, std::vector<std::string>{f});
    EXPECT_EQ(report.displaced, std::vector<std::string>{g});
    EXPECT_EQ(ReadBytes(f), "a");
    EXPECT_EQ(ReadBytes(dir / "away/g.txt"), "X\r\n");
}

// Undo writes only into the very file the run left: where another file
// now stands under the name through a hard link, that file is named and
// keeps its bytes, and so does a snapshot's hard link made after the run
// (as cp -al and rsnapshot make them), whose file is otherwise unchanged.
TEST_F(JournalTest, UndoWritesNothingIntoAnotherFileOrASecondLinkOfIt)
{
    struct Case {
        const char* what;
        bool moved;  // the file moved to "other", which then takes its name; else only a second link
    };
    const Case cases[] = {{"another file linked into its place", true}, {"a second link made after the run", false}};
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir / "t");
        const std::string f = dir.Write("t/real/f.txt", "a");
        Run({f});
        ASSERT_EQ(ReadBytes(f), "X\r\n") << c.what;
        const std::string other = dir / "t/other";
        if (c.moved) {
            test::WriteBytes(other, "X\r\n");
            ASSERT_EQ(::unlink(f.c_str()), 0) << c.what;
        }
        ASSERT_EQ(::link((c.moved ? other : f).c_str(), (c.moved ? f : other).c_str()), 0) << c.what;
        const UndoReport report = Undo(Runs().back());
        EXPECT_TRUE(report.restored.empty()) << c.what;
        EXPECT_TRUE(report.failed.empty()) << c.what;
        EXPECT_EQ(c.moved ? report.displaced : report.linked, std::vector<std::string>{f}) << c.what;
        EXPECT_EQ(ReadBytes(other), "X\r\n") << c.what;
        EXPECT_EQ(ReadBytes(f), "X\r\n") << c.what;
    }
}

// A file system mounted again may come back under another device number.
// The records are made to say the run wrote on device 4242 (the file
// system today is another): where the kept original was on that device
// too, it moved with the file, and the file is restored; where it was on
// another one, only the recorded device counts, and the file is left.
TEST_F(JournalTest, AnotherDeviceNumberCountsOnlyWhereTheKeptOriginalMovedWithIt)
{
    const struct {
        const char* what;
        const char* keptDevice;
        bool restored;
    } cases[] = {{"kept on the same file system", "4242", true}, {"kept on another file system", "4343", false}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(state / "wandlo");
        const std::string f = dir.Write("t/f.txt", "a");
        Run({f});
        ASSERT_EQ(ReadBytes(f), "X\r\n") << c.what;
        const std::string manifest = Journal() + "/1/manifest";
        std::string edited;
        std::istringstream lines(ReadBytes(manifest));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("keep\t", 0) == 0) {
                std::vector<std::string> fields;
                std::istringstream record(line);
                for (std::string field; std::getline(record, field, '\t');)
                    fields.push_back(field);
                ASSERT_EQ(fields.size(), 14u) << line;
                fields[8] = fields[10] = "4242";
                fields[13] = c.keptDevice;
                line = fields[0];
                for (std::size_t i = 1; i < fields.size(); ++i)
                    line += "\t" + fields[i];
            }
            edited += line + "\n";
        }
        test::WriteBytes(manifest, edited);
        const UndoReport report = Undo(1);
        EXPECT_EQ(report.restored.size(), c.restored ? 1u : 0u) << c.what;
        EXPECT_EQ(report.displaced.size(), c.restored ? 0u : 1u) << c.what;
        EXPECT_EQ(ReadBytes(f), c.restored ? "a" : "X\r\n") << c.what;
    }
}

// Where the working directory's path is longer than PATH_MAX, a file's
// path cannot be resolved and stays as named: a file named through a link
// to its directory is still written, and its record, not being absolute
// (from another working directory it would name another file), is never
// restored but named.
TEST_F(JournalTest, AFileUnderAWorkingDirectoryTooLongToResolve)
{
    const std::string part(200, 'd');
    std::vector<int> levels{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (levels.size() * (part.size() + 1) <= PATH_MAX + part.size()) {
        ASSERT_EQ(::mkdirat(levels.back(), part.c_str(), 0700), 0);
        levels.push_back(::openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
    }
    const int deep = levels.back();
    ASSERT_EQ(::mkdirat(deep, "real", 0700), 0);
    ASSERT_EQ(::symlinkat("real", deep, "link"), 0);
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::fchdir(deep), 0);
    test::WriteBytes("real/f.txt", "a");
    std::string thrown;
    try {
        Run({"link/f.txt"});
    } catch (const Failure& failure) {
        thrown = failure.what();
    }
    const std::string written = ReadBytes("real/f.txt");
    ::unlinkat(deep, "real/f.txt", 0);
    ::unlinkat(deep, "real", AT_REMOVEDIR);
    ::unlinkat(deep, "link", 0);
    ASSERT_EQ(::fchdir(back), 0);
    ::close(back);
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        ::close(levels[i]);
        ::unlinkat(levels[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(levels[0]);
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(written, "X\r\n");
    const JournalRun run = RunEntry(1);
    EXPECT_TRUE(run.files.empty());
    ASSERT_EQ(run.damage.size(), 1u);
    EXPECT_NE(run.damage[0].find("link/f.txt ist kein absoluter Pfad"), std::string::npos) << run.damage[0];
}

TEST_F(JournalTest, AnUndoIsARunAndCanBeUndone)
{
    const std::string f = dir.Write("f.txt", "a");
    Run({f});
    Undo();
    EXPECT_EQ(ReadBytes(f), "a");
    const JournalRun undo = RunEntry(2);
    EXPECT_EQ(undo.undoOf, 1u);
    EXPECT_EQ(undo.files.size(), 1u);
    const UndoReport again = Undo();  // the newest: the undo
    EXPECT_EQ(again.run, 2u);
    EXPECT_EQ(again.restored, std::vector<std::string>{f});
    EXPECT_EQ(ReadBytes(f), "X\r\n");
    EXPECT_EQ(Runs(), (std::vector<unsigned>{1, 2, 3}));
}

TEST_F(JournalTest, FilesThatANewerRunWroteAreRefused)
{
    const std::string a = dir.Write("a.txt", "a");
    const std::string b = dir.Write("b.txt", "a");
    Run({a, b});
    Run({b}, "X", "Y");
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.restored, std::vector<std::string>{a});
    EXPECT_EQ(report.refused, (std::vector<std::pair<std::string, unsigned>>{{b, 2}}));
    EXPECT_EQ(ReadBytes(a), "a");
    EXPECT_EQ(ReadBytes(b), "Y\r\n");
}

TEST_F(JournalTest, UnknownRunsAreRefused)
{
    std::string warning;
    EXPECT_THROW(UndoRun(Place(), 0, true, warning), Failure);
    Run({dir.Write("f.txt", "a")});
    try {
        UndoRun(Place(), 7, true, warning);
        FAIL();
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "Lauf 7 steht nicht im Journal");
    }
}

// A run cut short leaves a manifest without its end, and maybe half a
// record: what it recorded is still undone, and the run is no longer
// taken for one under way.
TEST_F(JournalTest, AManifestLeftByACrashStillRestores)
{
    const std::string f = dir.Write("f.txt", "a");
    const std::string g = dir.Write("g.txt", "a");
    {
        std::string warning;
        auto journal = RunJournal::Start(Place(), kNoProject, 2, warning);
        ASSERT_TRUE(journal);
        WriteWholeFile(f, "new f", nullptr, journal.get());
        WriteWholeFile(g, "new g", nullptr, journal.get());
        EXPECT_TRUE(RunEntry(1).running);
    }  // gone without Finish, as if killed
    const int fd = ::open((Journal() + "/1/manifest").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(::write(fd, "keep\t2\t1", 8), 0);
    ::close(fd);
    const JournalRun run = RunEntry(1);
    EXPECT_FALSE(run.running);
    EXPECT_FALSE(run.total);
    EXPECT_EQ(run.files.size(), 2u);
    EXPECT_EQ(Undo().restored, (std::vector<std::string>{g, f}));
    EXPECT_EQ(ReadBytes(f), "a");
    EXPECT_EQ(ReadBytes(g), "a");
}

// Before any file is renamed into place its record is on the disk: the
// manifest as last synced names it. The committers with several files
// ready make one sync serve many of them.
TEST_F(JournalTest, EveryRecordIsDurableBeforeItsFileIsReplaced)
{
    using Committer = std::function<void(FileList&, PairSource&, std::uint32_t&, ReplacementJournal*)>;
    const struct {
        const char* name;
        Committer run;
        bool batches;
    } committers[] = {
        {"one thread",
         [&](FileList& list, PairSource& pairs, std::uint32_t& total, ReplacementJournal* journal) {
             RunSettings settings;
             settings.journal = journal;
             RunSubstitution(list, pairs, hooks, total, settings);
         },
         false},
        {"pipeline",
         [&](FileList& list, PairSource& pairs, std::uint32_t& total, ReplacementJournal* journal) {
             RunSettings settings;
             settings.journal = journal;
             RunPipelined(ExpandedList(list), pairs, hooks, total, settings);
         },
         true},
        {"write behind",
         [&](FileList& list, PairSource& pairs, std::uint32_t& total, ReplacementJournal* journal) {
             RunSettings settings;
             settings.journal = journal;
             OrderedCommitter behind(hooks, total, settings, WindowRunLimits(),
                                     OrderedCommitter::Commits::OnCommitterThread);
             behind.RunAndCommitAll([&] {
                 return RunSubstitution(list, pairs, hooks, total,
                                        [&](const std::string& path) { behind.SubstituteAndSubmit(path, pairs); });
             });
         },
         true},
    };
    constexpr int kFiles = 24;
    for (const auto& committer : committers) {
        std::filesystem::remove_all(Journal());
        const std::string tree = dir.MakeDir(committer.name);
        for (int i = 0; i < kFiles; ++i)
            test::WriteBytes(tree + "/" + std::to_string(i) + ".txt", "a");
        std::string synced;  // the manifest as last synced
        int manifestSyncs = 0;
        std::vector<std::string> unrecorded;
        ActiveFileCalls().fdatasync = [&](int fd) {
            char link[64], path[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t n = ::readlink(link, path, sizeof path - 1);
            const int result = ::fdatasync(fd);
            if (n > 9 && std::string(path, static_cast<std::size_t>(n)).rfind("/manifest") ==
                             static_cast<std::size_t>(n) - 9) {
                synced = ReadBytes(std::string(path, static_cast<std::size_t>(n)));
                ++manifestSyncs;
            }
            return result;
        };
        ActiveFileCalls().renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
            const std::string named = "/" + std::string(to);  // at the end of the target's field
            if (synced.find(named + "\t") == std::string::npos && synced.find(named + "\n") == std::string::npos)
                unrecorded.push_back(to);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that files queue up
            return ::renameat(fromDir, from, toDir, to);
        };
        EntryList list({tree + "/*.txt"});
        LinePairs pairs("a", "X");
        std::uint32_t total = 0;
        {
            const JournaledRun journal(kNoProject, list, total);
            committer.run(list, pairs, total, journal.Journal());
        }
        ActiveFileCalls() = SystemFileCalls();
        EXPECT_EQ(total, static_cast<std::uint32_t>(kFiles)) << committer.name;
        EXPECT_EQ(unrecorded, std::vector<std::string>{}) << committer.name;
        if (committer.batches) {
            EXPECT_LT(manifestSyncs, kFiles / 2) << committer.name;
        }
        EXPECT_EQ(Undo().restored.size(), static_cast<std::size_t>(kFiles)) << committer.name;
    }
}

// A file kept ahead of its commit is checked again right before its
// rename: an edit made meanwhile, even one whose time was put back, is
// seen, the file keeps it, and the journal gives its record up.
TEST_F(JournalTest, AFileEditedAfterItWasKeptAheadIsRefused)
{
    const std::string tree = dir.MakeDir("t");
    for (int i = 0; i < 3; ++i)
        test::WriteBytes(tree + "/" + std::to_string(i) + ".txt", "a old");
    const std::string edited = tree + "/1.txt";
    const struct stat before = StatOf(edited);
    ActiveFileCalls().renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
        if (std::string(to) == "0.txt") {  // by now 1.txt is kept ahead
            const int fd = ::open(edited.c_str(), O_WRONLY);
            EXPECT_EQ(::pwrite(fd, "b", 1, 0), 1);
            ::close(fd);
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
        }
        return ::renameat(fromDir, from, toDir, to);
    };
    // The first file is prepared last, so the others are ready when it goes in place.
    const OrderedCommitter::Prepare prepare = [](const std::string& path, std::string& text, const FileStamp* expected) {
        if (path.find("/0.txt") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return PrepareTextFile(path, text, expected);
    };
    EntryList list({tree + "/*.txt"});
    LinePairs pairs("a", "X");
    std::uint32_t total = 0;
    {
        const JournaledRun journal(kNoProject, list, total);
        RunSettings settings;
        settings.journal = journal.Journal();
        OrderedCommitter behind(hooks, total, settings, WindowRunLimits(), OrderedCommitter::Commits::OnCommitterThread,
                                prepare);
        EXPECT_THROW(behind.RunAndCommitAll([&] {
            return RunSubstitution(list, pairs, hooks, total,
                                   [&](const std::string& path) { behind.SubstituteAndSubmit(path, pairs); });
        }),
                     Failure);
    }
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(ReadBytes(tree + "/0.txt"), "X old\r\n");
    EXPECT_EQ(ReadBytes(edited), "b old");
    EXPECT_EQ(StatOf(edited).st_nlink, 1u);  // the journal's link went again
    const JournalRun run = RunEntry(1);
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].target, tree + "/0.txt");
}

// A write in place that keeps a durable copy of the original first hands
// that copy to the journal, which links it instead of copying again.
TEST_F(JournalTest, AnInPlaceWriteHandsOverItsCopyOfTheOriginal)
{
    const std::string f = dir.Write("f.txt", "old");
    const std::string copy = dir.Write("f.txt.orig", "old");
    const ino_t copyInode = StatOf(copy).st_ino;
    std::string warning;
    auto journal = RunJournal::Start(Place(), kNoProject, 3, warning);
    ASSERT_TRUE(journal);
    const struct stat st = StatOf(f);
    const unsigned record = journal->Keep({f, CheckedOriginal{AT_FDCWD, f, st}, "new", &copy});
    journal->Sync();
    test::WriteBytes(f, "new");
    journal->Replaced(record);
    ::unlink(copy.c_str());  // the write is done with it
    journal->Finish(1);
    const JournalRun run = RunEntry(1);
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(StatOf(run.files[0].kept).st_ino, copyInode);
    EXPECT_EQ(ReadBytes(run.files[0].kept), "old");
    EXPECT_EQ(Undo().restored, std::vector<std::string>{f});
    EXPECT_EQ(ReadBytes(f), "old");
}

// A file with two links is written in place, after its original is kept
// durably in the state directory: that very copy goes into the journal,
// and the undo takes the original from it.
TEST_F(JournalTest, AWriteInPlaceLinksItsOwnCopyOfTheOriginal)
{
    const std::string f = dir.Write("f.txt", "a old");
    ASSERT_EQ(::link(f.c_str(), (dir / "g.txt").c_str()), 0);
    std::vector<ino_t> synced;  // the first is the kept original's
    ActiveFileCalls().fdatasync = [&synced](int fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0)
            synced.push_back(st.st_ino);
        return ::fdatasync(fd);
    };
    EXPECT_EQ(Run({f}), "");
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(ReadBytes(f), "X old\r\n");
    const JournalRun run = RunEntry(1);
    ASSERT_EQ(run.files.size(), 1u);
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(StatOf(run.files[0].kept).st_ino, synced.front());
    EXPECT_GT(run.files[0].keptFrom, 0);
    EXPECT_EQ(ReadBytes(run.files[0].kept).substr(static_cast<std::size_t>(run.files[0].keptFrom)), "a old");
    EXPECT_EQ(state.Names("wandlo"), std::vector<std::string>{"runs"});  // no interrupted write left
    EXPECT_EQ(Undo().restored, std::vector<std::string>{f});
    EXPECT_EQ(ReadBytes(f), "a old");
    EXPECT_EQ(StatOf(f).st_nlink, 2u);
}

// The original in an in-place write's kept copy starts where its proven
// header ends: a record that says it starts anywhere else names bytes that
// are no original, and is not used.
TEST_F(JournalTest, AnInPlaceCopyIsReadOnlyFromWhereItsOriginalStarts)
{
    for (const int shift : {-1, 1}) {
        std::filesystem::remove_all(Journal());
        const std::string f = dir.Write("f.txt", "a old");
        const std::string g = dir / "g.txt";
        std::filesystem::remove(g);
        ASSERT_EQ(::link(f.c_str(), g.c_str()), 0);
        EXPECT_EQ(Run({f}), "");
        const off_t from = RunEntry(1).files.at(0).keptFrom;
        const std::string manifest = Journal() + "/1/manifest";
        std::string text = ReadBytes(manifest);
        const std::string field = "\t" + std::to_string(from) + "\t0\t";
        ASSERT_NE(text.find(field), std::string::npos) << text;
        text.replace(text.find(field), field.size(), "\t" + std::to_string(from + shift) + "\t0\t");
        test::WriteBytes(manifest, text);
        const UndoReport report = Undo();
        EXPECT_EQ(report.restored, std::vector<std::string>{}) << shift;
        EXPECT_EQ(report.unusable.size(), 1u) << shift;
        EXPECT_EQ(ReadBytes(f), "X old\r\n") << shift;
    }
}

// A run killed after its records were synced but before its first rename
// replaced nothing: a plain undo passes over it to the run before.
TEST_F(JournalTest, APlainUndoPassesOverARunKilledBeforeItsFirstRename)
{
    const std::string first = dir.Write("first.txt", "a 1");
    const std::string second = dir.Write("second.txt", "a 2");
    EXPECT_EQ(Run({first}), "");
    const pid_t child = ::fork();
    if (child == 0) {
        ActiveFileCalls().renameat = [](int, const char*, int, const char* to) {
            if (std::string(to).find("second.txt") != std::string::npos)
                ::raise(SIGKILL);
            return -1;
        };
        Run({second});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Runs(), (std::vector<unsigned>{1, 2}));
    ASSERT_EQ(RunEntry(2).files.size(), 1u);
    EXPECT_EQ(ReadBytes(second), "a 2");
    const UndoReport report = Undo();
    EXPECT_EQ(report.run, 1u);
    EXPECT_EQ(report.restored, std::vector<std::string>{first});
    EXPECT_EQ(ReadBytes(first), "a 1");
}

// A write that fails keeps the file's old bytes; the journal gives up the
// original it kept for it.
TEST_F(JournalTest, AFailedWriteLeavesNothingToUndo)
{
    const std::string f = dir.Write("f.txt", "a");
    ActiveFileCalls().renameat = [](int, const char*, int, const char*) {
        errno = EIO;
        return -1;
    };
    EXPECT_THROW(Run({f}), Failure);
    ActiveFileCalls() = SystemFileCalls();
    const JournalRun run = RunEntry(1);
    EXPECT_TRUE(run.files.empty());
    EXPECT_EQ(run.total, 1u);
    EXPECT_EQ(ReadBytes(f), "a");
    EXPECT_EQ(state.Names("wandlo/runs/1"), std::vector<std::string>{"manifest"});
    EXPECT_TRUE(Undo(1).restored.empty());
    EXPECT_THROW(Undo(), Failure);  // a plain undo passes over a run that replaced nothing
}

// A manifest that cannot be written (here: a file-size limit below its
// first line) leaves no run behind that the listing could not read, and the
// file is not replaced.
TEST_F(JournalTest, AManifestThatCannotBeWrittenLeavesNoRun)
{
    const std::string f = dir.Write("f.txt", "a");
    EXPECT_TRUE(RunFailsUnderFileSizeLimit(f, 24));
    EXPECT_EQ(ReadBytes(f), "a");
    for (unsigned number : Runs())
        EXPECT_TRUE(ReadJournalRun(Journal(), number)) << "unreadable run " << number;
    EXPECT_TRUE(Runs().empty());
}

// The keep record cannot be written (a file-size limit just past the
// manifest's first lines): the link to the original goes again, so the file
// keeps one name and its single link, and it is not replaced.
TEST_F(JournalTest, AKeepRecordThatCannotBeWrittenLeavesNoSecondLink)
{
    const std::string f = dir.Write("f.txt", "a");
    EXPECT_TRUE(RunFailsUnderFileSizeLimit(f, 60));  // the header takes 53 bytes
    EXPECT_EQ(ReadBytes(f), "a");
    EXPECT_EQ(StatOf(f).st_nlink, 1u);
}

TEST_F(JournalTest, ARunThatWritesNothingLeavesNoEntry)
{
    Run({dir / "none/*.txt"});
    std::uint32_t total = 0;
    EntryList list({dir.Write("f.txt", "a")});
    { const JournaledRun off(kNoProject, list, total, false); }
    EXPECT_TRUE(Runs().empty());
}

TEST_F(JournalTest, TheNewestTwentyRunsAreKept)
{
    const std::string f = dir.Write("f.txt", "a");
    for (int i = 0; i < 23; ++i)
        Run({f}, i % 2 ? "X" : "a", i % 2 ? "a" : "X");
    std::vector<unsigned> newest;
    for (unsigned n = 4; n <= 23; ++n)
        newest.push_back(n);
    EXPECT_EQ(Runs(), newest);
    // The runs pruned go beside the run, and are gone when it is over.
    for (const std::string& name : state.Names("wandlo/runs"))
        EXPECT_NE(name.rfind(".prune-", 0), 0u) << name;
}

// An undo is a run too, and prunes before it starts: the run it takes back
// stays, even when it is the oldest of a full journal.
TEST_F(JournalTest, UndoingTheOldestRunOfAFullJournalKeepsIt)
{
    const std::string a = dir.Write("a.txt", "a");
    const std::string b = dir.Write("b.txt", "a");
    Run({a});
    for (int i = 1; i < 20; ++i)
        Run({b}, i % 2 ? "a" : "X", i % 2 ? "X" : "a");
    ASSERT_EQ(Runs().size(), 20u);
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.restored, std::vector<std::string>{a});
    EXPECT_TRUE(report.lost.empty());
    EXPECT_EQ(ReadBytes(a), "a");
}

TEST_F(JournalTest, OlderRunsArePrunedToStayWithinTheLimit)
{
    const std::string f = dir.Write("f.txt", std::string(10000, 'a'));
    ::setenv("WANDLO_JOURNAL_MAX", "32K", 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Run({f}, i % 2 ? "X" : "a", i % 2 ? "a" : "X"), "");
    const std::vector<unsigned> runs = Runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), 6u);
    EXPECT_LT(runs.size(), 4u);
    std::uint64_t bytes = 0;
    for (unsigned n : runs)
        bytes += RunEntry(n).bytes;
    EXPECT_LE(bytes, 32u << 10);
    EXPECT_EQ(PruneJournal(Journal(), 20, 32u << 10, 0), bytes);
}

// The runs pruned for a run are gone once it is over, also where the
// committer removes them beside it.
TEST_F(JournalTest, PrunedRunsAreGoneOnceTheRunIsOver)
{
    const std::string f = dir.Write("f.txt", std::string(10000, 'a'));
    ::setenv("WANDLO_JOURNAL_MAX", "24K", 1);
    const std::function<void(const ExpandedList&, PairSource&, std::uint32_t&, const RunSettings&)> runs[] = {
        [&](const ExpandedList& list, PairSource& pairs, std::uint32_t& total, const RunSettings& settings) {
            RunPipelined(list, pairs, hooks, total, settings);
        },
        [&](const ExpandedList& list, PairSource& pairs, std::uint32_t& total, const RunSettings& settings) {
            EntryList entries({f});
            OrderedCommitter behind(hooks, total, settings, WindowRunLimits(),
                                    OrderedCommitter::Commits::OnCommitterThread);
            behind.RunAndCommitAll([&] {
                return RunSubstitution(entries, pairs, hooks, total,
                                       [&](const std::string& path) { behind.SubstituteAndSubmit(path, pairs); });
            });
            (void)list;
        },
    };
    for (int i = 0; i < 6; ++i) {
        EntryList entries({f});
        const ExpandedList list(entries);
        LinePairs pairs(i % 2 ? "X" : "a", i % 2 ? "a" : "X");
        std::uint32_t total = 0;
        {
            const JournaledRun journal(kNoProject, list, total);
            RunSettings settings;
            journal.AddTo(settings);
            runs[i % 2](list, pairs, total, settings);
        }
        EXPECT_EQ(total, 10000u);
        std::size_t entriesInJournal = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Journal()))
            entriesInJournal += entry.path().filename() != "lock";
        EXPECT_EQ(entriesInJournal, Runs().size()) << "after run " << i + 1;
    }
    EXPECT_LT(Runs().size(), 3u);
}

// A run with nothing to do still removes the runs its journal pruned.
TEST_F(JournalTest, PrunedRunsGoAlsoWhenTheRunHasNothingToDo)
{
    const std::string f = dir.Write("f.txt", "a");
    const auto runOnce = [&](const std::string& oldText, const std::string& newText) {
        EntryList entries({f});
        const ExpandedList list(entries);
        LinePairs pairs(oldText, newText);
        std::uint32_t total = 0;
        const JournaledRun journal(kNoProject, list, total);
        RunSettings settings;
        journal.AddTo(settings);
        RunPipelined(list, pairs, hooks, total, settings);
    };
    for (int i = 0; i < 20; ++i)
        runOnce(i % 2 ? "X" : "a", i % 2 ? "a" : "X");
    ASSERT_EQ(Runs().size(), 20u);
    runOnce("", "");
    for (const auto& entry : std::filesystem::directory_iterator(Journal()))
        EXPECT_NE(entry.path().filename().string().rfind(".prune-", 0), 0u) << entry.path();
}

// wandlo-run's list is listed once, for the journal and for the run.
TEST_F(JournalTest, AJournaledRunListsItsDirectoriesOnce)
{
    dir.Write("t/f.txt", "a");
    dir.Write("t/g.txt", "a");
    int listings = 0;
    ActiveFileCalls().readdir = [&](DIR* directory) {
        dirent* entry = ::readdir(directory);
        listings += entry == nullptr;
        return entry;
    };
    EntryList entries({dir / "t/*.txt"});
    const ExpandedList list(entries);
    LinePairs pairs("a", "X");
    std::uint32_t total = 0;
    {
        const JournaledRun journal(kNoProject, list, total);
        RunSettings settings;
        journal.AddTo(settings);
        RunPipelined(list, pairs, hooks, total, settings);
    }
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(listings, 1);
}

TEST_F(JournalTest, ARunThatWouldNotFitGoesUnjournaledAndSaysWhy)
{
    const std::string small = dir.Write("small.txt", "a");
    Run({small});
    const std::string big = dir.Write("big.txt", "a" + std::string(3 << 20, 'b'));
    ::setenv("WANDLO_JOURNAL_MAX", "2M", 1);
    EXPECT_EQ(Run({big}), "Lauf ohne Journal: die Dateien (3,0 MB) passen nicht in das Journal (höchstens 2,0 MB, "
                          "WANDLO_JOURNAL_MAX)");
    EXPECT_EQ(ReadBytes(big).substr(0, 2), "Xb");
    EXPECT_EQ(Runs(), std::vector<unsigned>{1});  // nothing pruned for it
}

TEST_F(JournalTest, WhereTheJournalLivesAndHowLargeItMayGrow)
{
    std::string warning;
    EXPECT_EQ(DefaultJournalPlace(warning).directory, state / "wandlo/runs");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: not used
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(DefaultJournalPlace(warning).directory, dir / ".local/state/wandlo/runs");
    ::setenv("HOME", savedHome.c_str(), 1);
    const std::pair<const char*, std::optional<std::uint64_t>> limits[] = {
        {"1000", 1000}, {"10K", 10240}, {"3m", 3u << 20}, {"2G", 2ull << 30}, {"", std::nullopt}};
    for (const auto& [text, limit] : limits) {
        ::setenv("WANDLO_JOURNAL_MAX", text, 1);
        EXPECT_EQ(DefaultJournalPlace(warning).limit, limit) << text;
        EXPECT_EQ(warning, "") << text;
    }
    for (const char* bad : {"lots", "-1", "12Q", "K"}) {
        ::setenv("WANDLO_JOURNAL_MAX", bad, 1);
        EXPECT_FALSE(DefaultJournalPlace(warning).limit) << bad;
        EXPECT_NE(warning.find("ist keine Größe"), std::string::npos) << bad;
        warning.clear();
    }
}

TEST_F(JournalTest, AJournalThatCannotBeMadeLeavesTheRunUnjournaled)
{
    const std::string blocker = dir.Write("state", "a file where the directory should be");
    ::setenv("XDG_STATE_HOME", blocker.c_str(), 1);
    const std::string f = dir.Write("f.txt", "a");
    EXPECT_EQ(Run({f}),
              "Lauf ohne Journal: Verzeichnis " + blocker +
                  "/wandlo/runs kann nicht angelegt werden: ein Teil des Pfades ist kein Verzeichnis");
    EXPECT_EQ(ReadBytes(f), "X\r\n");
}

// The journal is used only where no other user could plant a run in it
// or move it away: not through a link, not in a directory another user
// owns or may write. Such a journal is named, and neither written nor read.
TEST_F(JournalTest, AJournalAnotherUserCouldMoveIsRefused)
{
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "needs root to give directories to another user";
    const std::string theirs = dir.MakeDir("theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string wandlo = state / "wandlo";
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string problem;
    } cases[] = {
        {"a link into another user's directory",
         [&] { ASSERT_EQ(::symlink(theirs.c_str(), wandlo.c_str()), 0); },
         "Verzeichnis " + wandlo + " ist eine symbolische Verknüpfung"},
        {"runs of another user's",
         [&] {
             ASSERT_EQ(::mkdir(wandlo.c_str(), 0700), 0);
             ASSERT_EQ(::mkdir(Journal().c_str(), 0700), 0);
             ASSERT_EQ(::chown(Journal().c_str(), 65534, 65534), 0);
         },
         "Verzeichnis " + Journal() + " gehört einem anderen Benutzer (UID 65534)"},
        {"a state directory everyone may write",
         [&] {
             ASSERT_EQ(::mkdir(wandlo.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(wandlo.c_str(), 01777), 0);
         },
         "Verzeichnis " + wandlo + " ist für andere beschreibbar (Modus 1777)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(wandlo);
        c.spoil();
        const std::string f = dir.Write("f.txt", "a");
        EXPECT_EQ(Run({f}), "Lauf ohne Journal: " + c.problem) << c.name;
        EXPECT_EQ(ReadBytes(f), "X\r\n") << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(theirs)) << c.name;
        std::string warning;
        try {
            UndoRun(Place(), 0, false, warning);
            ADD_FAILURE() << c.name;
        } catch (const Failure& e) {
            EXPECT_EQ(e.what(), "Das Journal wird nicht benutzt: " + c.problem) << c.name;
        }
        EXPECT_THROW(JournalRunNumbers(Journal()), Failure) << c.name;
    }
}

// A file on another file system is linked into ".wandlo-runs" at its top;
// where that cannot be made, it is copied into the journal.
TEST_F(JournalTest, FilesOnAnotherFileSystem)
{
    std::string why;
    const std::string disk = MountedTmpfs("disk", why);
    if (disk.empty())
        GTEST_SKIP() << why;
    const std::string f = dir.Write("disk/sub/f.txt", "a");
    const ino_t inode = StatOf(f).st_ino;
    Run({f});
    JournalRun run = RunEntry(1);
    ASSERT_EQ(run.stores.size(), 1u);
    EXPECT_EQ(run.stores[0].rfind(disk + "/.wandlo-runs/1-", 0), 0u) << run.stores[0];
    EXPECT_EQ(StatOf(run.files[0].kept).st_ino, inode);
    EXPECT_EQ(StatOf(disk + "/.wandlo-runs").st_mode & 07777, 0700u);
    Undo();
    EXPECT_EQ(ReadBytes(f), "a");

    // No room for a directory of our own at the top: a copy in the journal.
    ::rmdir((disk + "/.wandlo-runs").c_str());
    ::setenv("WANDLO_JOURNAL_MAX", "1", 1);
    Run({dir.Write("t.txt", "")});  // prunes the runs so far
    ::unsetenv("WANDLO_JOURNAL_MAX");
    EXPECT_FALSE(std::filesystem::exists(run.stores[0]));
    std::filesystem::remove_all(disk + "/.wandlo-runs");
    dir.Write("disk/.wandlo-runs", "");
    Run({f});
    run = RunEntry(Runs().back());
    EXPECT_TRUE(run.stores.empty());
    EXPECT_EQ(run.files[0].kept.rfind(Journal(), 0), 0u);
    EXPECT_EQ(ReadBytes(run.files[0].kept), "a");
    Undo();
    EXPECT_EQ(ReadBytes(f), "a");
    ::umount(disk.c_str());
}

// A pruning cut short (the run renamed, its removal killed) is finished by
// the next one, the store on another file system that it names included.
TEST_F(JournalTest, APruningCutShortIsFinishedByTheNext)
{
    std::string why;
    const std::string disk = MountedTmpfs("disk", why);
    if (disk.empty())
        GTEST_SKIP() << why;
    Run({dir.Write("disk/f.txt", "a")});
    const JournalRun run = RunEntry(1);
    ASSERT_EQ(run.stores.size(), 1u);
    const std::string renamed = Journal() + "/.prune-1";
    ASSERT_EQ(::rename(RunDirectory(Journal(), 1).c_str(), renamed.c_str()), 0);
    Run({dir.Write("t.txt", "a")});
    EXPECT_FALSE(std::filesystem::exists(renamed));
    EXPECT_FALSE(std::filesystem::exists(run.stores[0]));
    ::umount2(disk.c_str(), MNT_DETACH);
}

// A run's manifest is made in a directory of its own, which takes the
// run's number once the manifest is synced: one that a kill or a crash
// left without its number goes with a later pruning, while one that a run
// is still making stays.
TEST_F(JournalTest, ANewRunsDirectoryLeftByAKillGoesWithTheNextPruning)
{
    Run({dir.Write("f.txt", "a")});
    EXPECT_EQ(state.Names("wandlo/runs"), std::vector<std::string>{"1"});
    const std::string left = Journal() + "/.new-AbCdEf", making = Journal() + "/.new-GhIjKl";
    state.Write("wandlo/runs/.new-AbCdEf/manifest", "wandlo-runs\t1\n");
    const struct timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
    state.Write("wandlo/runs/.new-GhIjKl/manifest", "wandlo-runs\t1\n");
    Run({dir.Write("g.txt", "a")});
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(making));
    EXPECT_EQ(Runs(), (std::vector<unsigned>{1, 2}));
}

// A keep record has eight fields, or ten with its directory, or fourteen
// with the file the run left too; fields after those, which a later
// version may add, are passed over. A group there only in part is damage.
TEST(JournalManifestTest, AKeepRecordIsReadWithTheFieldsItKnows)
{
    const std::vector<std::string> known = {"keep", "0", "5", "6", "0123456789abcdef", "0", "0", "/t/f",
                                            "65024", "7", "65024", "8", "1", "65024"};
    const struct {
        std::size_t fields;
        const char* extra;  // after them
        bool damaged;
        bool directory, left;
    } cases[] = {
        {8, "", false, false, false},  {9, "", true, false, false},   {10, "", false, true, false},
        {11, "", true, false, false},  {13, "", true, false, false},  {14, "", false, true, true},
        {14, "\tlater", false, true, true}, {14, "\tlater\t42", false, true, true}, {7, "", true, false, false},
    };
    for (const auto& c : cases) {
        std::string record;
        for (std::size_t i = 0; i < c.fields; ++i)
            record += (i ? "\t" : "") + known[i];
        JournalRun run;
        run.directory = "/runs/1";
        ASSERT_TRUE(ReadManifest("wandlo-runs\t1\n" + record + c.extra + "\n", run)) << record;
        EXPECT_EQ(run.damage.size(), c.damaged ? 1u : 0u) << record << c.extra;
        ASSERT_EQ(run.files.size(), c.damaged ? 0u : 1u) << record << c.extra;
        if (c.damaged)
            continue;
        EXPECT_EQ(run.files[0].directory.has_value(), c.directory) << record;
        EXPECT_EQ(run.files[0].left.has_value(), c.left) << record;
        if (c.left) {
            EXPECT_EQ(run.files[0].left->file, (InodeId{65024, 8}));
            EXPECT_EQ(run.files[0].left->links, 1u);
            EXPECT_EQ(run.files[0].left->keptDevice, dev_t{65024});
        }
    }
}

// A number is its whole field: a NUL inside does not end it early.
TEST(JournalManifestTest, ANumberFieldIsTakenWhole)
{
    std::uint64_t value = 0;
    EXPECT_TRUE(ParseNumber("65024", value));
    EXPECT_EQ(value, 65024u);
    EXPECT_FALSE(ParseNumber(std::string_view("65024\0junk", 10), value));
    EXPECT_FALSE(ParseNumber(std::string_view("65024\0", 6), value));
    EXPECT_FALSE(ParseNumber("65024 ", value));
}

TEST_F(JournalTest, ContentHashTellsBytesApart)
{
    const std::string text(1000, 'x');
    EXPECT_EQ(ContentHash(text), ContentHash(std::string(1000, 'x')));
    EXPECT_EQ(ContentHash(""), 0xEF46DB3751D8E999ull);  // the XXH64 of nothing
    for (std::size_t i : {0, 31, 32, 500, 999}) {
        std::string changed = text;
        changed[i] = 'y';
        EXPECT_NE(ContentHash(changed), ContentHash(text)) << i;
    }
    EXPECT_NE(ContentHash(text.substr(1)), ContentHash(text));
}

}  // namespace
}  // namespace wandlo
