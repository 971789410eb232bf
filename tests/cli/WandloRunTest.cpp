// End-to-end runs of the wandlo-run binary on temporary trees.
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

struct Outcome {
    int code = -1;
    std::string out, err;
};

class WandloRunTest : public ::testing::Test {
protected:
    // Runs `command` (looked up on PATH) with its output in files of the
    // test directory; `inChild` runs in the child just before the exec.
    pid_t StartCommand(std::vector<std::string> command, const std::function<void()>& inChild = {})
    {
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (inChild)
                inChild();
            std::vector<char*> argv;
            for (auto& a : command)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return child;
    }

    pid_t Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), WANDLO_RUN);
        return StartCommand(std::move(args));
    }

    Outcome Wait(pid_t child)
    {
        int status = 0;
        ::waitpid(child, &status, 0);
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = ReadBytes(dir / "stdout");
        o.err = ReadBytes(dir / "stderr");
        return o;
    }

    Outcome Run(std::vector<std::string> args) { return Wait(Start(std::move(args))); }

    // Runs wandlo-run, or another command when `args` starts with no
    // option, in the test directory with `input` on stdin.
    Outcome RunIn(std::vector<std::string> command, const std::string& input = "")
    {
        const std::string in = dir.Write("stdin", input);
        const std::string where = dir.path();
        return Wait(StartCommand(std::move(command), [&] {
            ::dup2(::open(in.c_str(), O_RDONLY), 0);
            if (::chdir(where.c_str()) != 0)
                ::_exit(126);
        }));
    }

    using Files = std::vector<std::pair<std::string, std::string>>;  // name in the test directory, bytes

    // Writes `files` afresh, runs wandlo-run with `args` and --keep-line-ends,
    // then applies `diff` to fresh copies with patch -p1 and with git apply:
    // each must give what the run wrote.
    void ExpectDiffGivesWhatKeepLineEndsWrites(const Files& files, std::vector<std::string> args,
                                               const std::string& diff, const std::string& what)
    {
        for (const auto& [name, bytes] : files)
            dir.Write(name, bytes);
        args.insert(args.begin(), {WANDLO_RUN, "--keep-line-ends"});
        EXPECT_EQ(RunIn(args).code, 0) << what;
        std::vector<std::string> kept;
        for (const auto& [name, bytes] : files)
            kept.push_back(ReadBytes(dir / name));
        ExpectDiffGives(files, diff, kept, what);
    }

    // Applies `diff` to fresh copies of `files` with patch -p1 and with git
    // apply; each must give `expected`, file by file.
    void ExpectDiffGives(const Files& files, const std::string& diff, const std::vector<std::string>& expected,
                         const std::string& what)
    {
        const std::string patchFile = dir.Write("preview.diff", diff);
        const std::vector<std::vector<std::string>> tools = {
            {"patch", "-p1", "-s", "-i", patchFile},
            {"git", "apply", patchFile},
        };
        for (const auto& tool : tools) {
            for (const auto& [name, bytes] : files)
                dir.Write(name, bytes);
            const Outcome applied = RunIn(tool);
            EXPECT_EQ(applied.code, 0) << what << ": " << tool[0] << applied.out << applied.err;
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(ReadBytes(dir / files[i].first), expected[i]) << what << ": " << tool[0] << " "
                                                                         << files[i].first;
        }
    }

    // A project in the test directory: list entries, old and new box texts.
    std::string Project(const std::string& entries, const std::string& oldText, const std::string& newText)
    {
        dir.Write("p/run.wvn", oldText);
        dir.Write("p/run.wto", newText);
        return dir.Write("p/run.wdl", entries);
    }

    TempDir dir;
};

TEST_F(WandloRunTest, RunsAProject)
{
    const std::string a = dir.Write("t/a.txt", "Alpha beta\nalpha");
    const std::string b = dir.Write("t/sub/b.txt", "BETA");
    const std::string list = Project(dir / "t/*.txt\r\n" + dir / "t/sub/b.txt\r\n", "alpha\r\nbeta\r\n", "A\r\n");
    const Outcome o = Run({list});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 4\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ReadBytes(a), "A \r\nA\r\n");
    EXPECT_EQ(ReadBytes(b), "\r\n");
}

TEST_F(WandloRunTest, WithNoPairsNoFileIsTouched)
{
    const std::string a = dir.Write("t/a.txt", "alpha\nbeta");
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), past, 0), 0);
    const std::string list = Project(dir / "t/*.txt\r\n", "", "");
    const Outcome o = Run({list});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 0\n");
    EXPECT_EQ(ReadBytes(a), "alpha\nbeta");
    struct stat st;
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(WandloRunTest, CaseSensitiveDryRunAndVerbose)
{
    const std::string a = dir.Write("t/a.txt", "Alpha alpha");
    const std::string bin = dir.Write("t/bin.txt", std::string("alpha\0", 6));
    const std::string list = Project(dir / "t/*.txt\r\n", "alpha", "X");
    Outcome o = Run({"-c", "-n", "-v", list});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "1\t" + a + "\nübersprungen (NUL-Byte)\t" + bin + "\nErsetzungen gesamt: 1\n");
    EXPECT_EQ(ReadBytes(a), "Alpha alpha");
    o = Run({"--case-sensitive", list});
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 1\n");
    EXPECT_EQ(ReadBytes(a), "Alpha X\r\n");
}

TEST_F(WandloRunTest, VerboseNamesTheLinksAMaskPassesOver)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string outside = dir.Write("outside.txt", "alpha");
    ASSERT_EQ(::symlink("../outside.txt", (dir / "t/b.txt").c_str()), 0);
    const std::string list = Project(dir / "t/*.txt\r\n", "alpha", "X");
    const Outcome o = Run({"-v", list});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "1\t" + a + "\nVerknüpfung übergangen: " + (dir / "t/b.txt") + "\nErsetzungen gesamt: 1\n");
    EXPECT_EQ(ReadBytes(outside), "alpha");
}

TEST_F(WandloRunTest, CodePage1252IgnoresCaseOfItsOwnLetters)
{
    const std::string a = dir.Write("t/a.txt", "\xC4pfel");  // Äpfel in 1252
    const std::string list = Project(dir / "t/a.txt", "\xE4pfel", "Birnen");
    EXPECT_EQ(Run({"--codepage=1252", list}).out, "Ersetzungen gesamt: 1\n");
    EXPECT_EQ(ReadBytes(a), "Birnen\r\n");
    const Outcome bad = Run({"--codepage", "latin9", list});
    EXPECT_EQ(bad.code, 2);
}

TEST_F(WandloRunTest, FailuresPrintTheMessageAndExit1)
{
    const std::string ro = dir.Write("t/ro.txt", "a");
    ::chmod(ro.c_str(), 0444);
    const std::string list = Project(ro, "a", "b");
    Outcome o = Run({list});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 1\n");
    EXPECT_EQ(o.err, "Datei " + ro + " kann nicht erstellt werden: keine Schreibberechtigung.\n");

    ::unlink((dir / "p/run.wto").c_str());
    o = Run({list});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Datei " + (dir / "p/run.wto") + " kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden.\n");

    o = Run({dir / "none.wdl"});
    EXPECT_EQ(o.err, "Datei " + (dir / "none.wdl") + " kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden.\n");
}

// A write the file system does not take names the file it was for and
// leaves the file as it was, written whole or, when large, in pieces.
TEST_F(WandloRunTest, AWriteThatCannotBeStoredNamesTheFile)
{
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{20} << 20}) {
        std::string text;
        while (text.size() < size)
            text += "a a a a a a a\n";
        const std::string file = dir.Write("t/big.txt", text);
        const pid_t child = StartCommand({WANDLO_RUN, "-p", "a", "b", file}, [size] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{size / 2, size / 2};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const Outcome o = Wait(child);
        EXPECT_EQ(o.code, 1) << size;
        EXPECT_EQ(o.err, "Stream-Write-Fehler in Datei " + file + ": Datei zu groß.\n") << size;
        EXPECT_TRUE(ReadBytes(file) == text) << size;
        EXPECT_EQ(dir.Names("t"), std::vector<std::string>{"big.txt"}) << size;
    }
}

// Files are worked on ahead, but put in place in list order: a read-only
// file ends the run there, the files before it are substituted, it and
// every later one stay as they were, and no temporary file is left.
TEST_F(WandloRunTest, AFailureInTheMiddleLeavesItAndEveryLaterFileAsItWas)
{
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(dir.Write("t/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "a a"));
    ::chmod(files[17].c_str(), 0444);
    const Outcome o = Run({"-p", "a", "b", dir / "t/*.txt"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 36\n");
    EXPECT_EQ(o.err, "Datei " + files[17] + " kann nicht erstellt werden: keine Schreibberechtigung.\n");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ReadBytes(files[i]), i < 17 ? "b b\r\n" : "a a") << files[i];
    EXPECT_EQ(dir.Names("t").size(), 40u);
}

TEST_F(WandloRunTest, UsageHelpAndVersion)
{
    const std::pair<std::vector<std::string>, std::string> wrong[] = {
        {{}, "wandlo-run: LISTENDATEI fehlt (oder -p ALT NEU mit Dateien)\n"},
        {{"a", "b"}, "wandlo-run: nur eine LISTENDATEI erwartet, dazu kam „b“ (Dateien und Masken nur mit -p)\n"},
        {{"--bogus", "a"}, "wandlo-run: unbekannte Option --bogus\n"},
        {{"-q", "a"}, "wandlo-run: unbekannte Option -q\n"},
        {{"-p", "", "x", "f"}, "wandlo-run: -p mit leerem ALT: ein leerer Suchtext findet nichts\n"},
    };
    for (const auto& [args, what] : wrong) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, what + "Mehr dazu: wandlo-run --help\n");
        EXPECT_EQ(o.out, "");
    }
    for (const char* help : {"--help", "-h"}) {
        const Outcome o = Run({help});
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.out.rfind("Aufruf: wandlo-run", 0), 0u);
        EXPECT_NE(o.out.find("--keep-line-ends"), std::string::npos);
    }
    // what Ctrl+C leaves, truthfully
    const Outcome help = Run({"--help"});
    EXPECT_NE(help.out.find("die bis dahin gemachten Ersetzungen und den unveränderten Rest"), std::string::npos);
    EXPECT_NE(help.out.find("--recover"), std::string::npos);
    EXPECT_EQ(Run({"--version"}).out, "wandlo-run 2.0\n");
    EXPECT_EQ(Run({"-V"}).out, "wandlo-run 2.0\n");
}

TEST_F(WandloRunTest, PairsWithFilesMasksAndEntriesFromStdin)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } const cases[] = {
        {{"-p", "foo", "bar", "-p", "bar", "baz", "t/one.txt", "t/*.md"}, ""},
        {{"-p", "foo", "bar", "--pair", "bar", "baz", "-"}, "t/one.txt\nt/two.md\n"},
        {{"-0", "-p", "foo", "bar", "-p", "bar", "baz", "-"}, std::string("t/one.txt\0t/two.md\0", 20)},
    };
    for (const Case& c : cases) {
        dir.Write("t/one.txt", "foo bar\n");
        dir.Write("t/two.md", "FOO\n");
        dir.Write("t/other.txt", "foo\n");
        std::vector<std::string> command{WANDLO_RUN};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const Outcome o = RunIn(command, c.input);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, "Ersetzungen gesamt: 5\n") << c.input;  // foo->bar 2, then bar->baz 3
        EXPECT_EQ(ReadBytes(dir / "t/one.txt"), "baz baz\r\n");
        EXPECT_EQ(ReadBytes(dir / "t/two.md"), "baz\r\n");
        EXPECT_EQ(ReadBytes(dir / "t/other.txt"), "foo\n");
    }
}

TEST_F(WandloRunTest, EntriesThatFindNothingAndFilesReachedTwice)
{
    const std::string a = dir.Write("t/a.txt", "x");
    ::link(a.c_str(), (dir / "t/hard.txt").c_str());
    ASSERT_EQ(::mkfifo((dir / "t/fifo").c_str(), 0600), 0);
    const Outcome o = RunIn({WANDLO_RUN, "-v", "-p", "x", "y", "t/a.txt", "t/none*", "t", "t/hard.txt", "t/gone.txt",
                             "t/fifo", "t/fif?"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "Eintrag 't/none*' trifft keine Datei\nEintrag t ist keine gewöhnliche Datei\n"
                     "Eintrag t/gone.txt trifft keine Datei\nEintrag t/fifo ist keine gewöhnliche Datei\n"
                     "Eintrag 't/fif?' trifft keine Datei\n");
    EXPECT_EQ(o.out, "1\tt/a.txt\nerneut erreicht\tt/hard.txt\n0\tt/hard.txt\nErsetzungen gesamt: 1\n");
}

// A growing file reached under four names (itself, a hard link, a symbolic
// link, its absolute path), each visit between the same twenty others, on
// one processor so the workers take turns: every run ends with each visit
// made, the next visit reading what the one before put in place. A run
// that does not end is killed.
TEST_F(WandloRunTest, AFileReachedUnderManyNamesIsDoneEveryTime)
{
    std::vector<std::string> others;
    for (int i = 1; i <= 20; ++i)
        others.push_back("f" + std::to_string(i));
    std::vector<std::string> command{WANDLO_RUN, "--keep-line-ends", "--no-journal", "-p", "a", "aa", "a.txt"};
    for (const char* name : {"hl.txt", "./ln.txt", "@"}) {
        command.insert(command.end(), others.begin(), others.end());
        command.push_back(name == std::string("@") ? dir / "a.txt" : name);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    std::string lines;
    for (int i = 0; i < 300000; ++i)
        lines += "a\n";
    const std::string where = dir.path();
    for (int round = 0; round < 10; ++round) {
        for (const char* name : {"a.txt", "hl.txt", "ln.txt"})
            ::unlink((dir / name).c_str());
        const std::string a = dir.Write("a.txt", lines);
        ASSERT_EQ(::link(a.c_str(), (dir / "hl.txt").c_str()), 0);
        ASSERT_EQ(::symlink("a.txt", (dir / "ln.txt").c_str()), 0);
        for (const std::string& name : others)
            dir.Write(name, "a\nb\n");
        const pid_t child = StartCommand(command, [&] {
            ::sched_setaffinity(0, sizeof one, &one);
            if (::chdir(where.c_str()) != 0)
                ::_exit(126);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the run did not end, round " << round;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(dir / "stderr");
        EXPECT_EQ(ReadBytes(dir / "stdout"), "Ersetzungen gesamt: " + std::to_string(300000 * 15 + 20 * 7) + "\n");
        const std::string now = ReadBytes(a);
        EXPECT_EQ(now.size(), 300000u * 17) << round;
        EXPECT_EQ(now.substr(0, 17), std::string(16, 'a') + "\n") << round;
        EXPECT_EQ(ReadBytes(dir / "f1"), std::string(8, 'a') + "\nb\n") << round;
    }
}

// A dry run and a preview tell the total the run tells, also for a file
// reached again by its name, a hard link or a symbolic link named exactly.
TEST_F(WandloRunTest, DryRunsTellTheTotalOfTheRun)
{
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string total;
        std::string diffErr;  // the preview names a file whose later pass it does not show
    } cases[] = {
        {"the same name twice", {"-p", "a", "b", "f", "f"}, "1", ""},
        {"a pair that grows", {"-p", "a", "aa", "f", "f", "f"}, "7",
         "Datei f erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"
         "Datei f erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"},
        {"a hard link", {"-p", "a", "b", "-p", "b", "ab", "f", "h"}, "5",
         "Datei h erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"},
        {"a symbolic link named exactly", {"-p", "a", "ab", "s", "f"}, "2",
         "Datei f erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"},
        {"own line ends", {"--keep-line-ends", "-p", "a", "aa", "f", "h"}, "3",
         "Datei h erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"},
    };
    for (const Case& c : cases) {
        std::map<std::string, Outcome> got;
        for (const std::vector<std::string>& mode : {std::vector<std::string>{"-n", "-v"}, {"--diff"}, {"-v"}}) {
            ::unlink((dir / "h").c_str());
            ::unlink((dir / "s").c_str());
            dir.Write("f", "a\n");
            ASSERT_EQ(::link((dir / "f").c_str(), (dir / "h").c_str()), 0);
            ASSERT_EQ(::symlink("f", (dir / "s").c_str()), 0);
            std::vector<std::string> command{WANDLO_RUN};
            command.insert(command.end(), mode.begin(), mode.end());
            command.insert(command.end(), c.args.begin(), c.args.end());
            got[mode[0]] = RunIn(command);
            EXPECT_EQ(got[mode[0]].code, 0) << c.what << " " << mode[0] << got[mode[0]].err;
        }
        EXPECT_EQ(got["-n"].out, got["-v"].out) << c.what;
        const std::string totalLine = "Ersetzungen gesamt: " + c.total + "\n";
        EXPECT_TRUE(got["-v"].out.size() > totalLine.size() &&
                    got["-v"].out.compare(got["-v"].out.size() - totalLine.size(), std::string::npos, totalLine) == 0)
            << c.what << ": " << got["-v"].out;
        EXPECT_EQ(got["--diff"].out.substr(got["--diff"].out.rfind("Ersetzungen gesamt")), totalLine) << c.what;
        EXPECT_EQ(got["--diff"].err, c.diffErr) << c.what;
    }
}

// A list file that is not there runs nothing and tells no total; an entry
// that reaches no file is named, and with --strict the run exits 1.
TEST_F(WandloRunTest, AMissingProjectAndEntriesThatReachNothing)
{
    Outcome o = Run({dir / "none.wdl"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Datei " + (dir / "none.wdl") + " kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden.\n");

    dir.Write("t/a.txt", "a");
    const struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"-p", "a", "b", "t/a.txt"}, 0, ""},
        {{"--strict", "-p", "a", "b", "t/a.txt"}, 0, ""},
        {{"-p", "a", "b", "t/a.txt", "t/gone.txt"}, 0, "Eintrag t/gone.txt trifft keine Datei\n"},
        {{"--strict", "-p", "a", "b", "t/gone.txt", "t/a.txt"}, 1, "Eintrag t/gone.txt trifft keine Datei\n"},
        {{"--strict", "-n", "-p", "a", "b", "t/a.txt", "t"}, 1, "Eintrag t ist keine gewöhnliche Datei\n"},
    };
    for (const Case& c : cases) {
        dir.Write("t/a.txt", "a");
        std::vector<std::string> command{WANDLO_RUN};
        command.insert(command.end(), c.args.begin(), c.args.end());
        o = RunIn(command);
        EXPECT_EQ(o.code, c.code) << c.args[0] << " " << c.err;
        EXPECT_EQ(o.out, "Ersetzungen gesamt: 1\n") << c.err;
        EXPECT_EQ(o.err, c.err);
    }
    const std::string list = Project("t/gone.txt\r\n", "a", "b");
    o = RunIn({WANDLO_RUN, "--strict", list});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 0\n");
    EXPECT_EQ(o.err, "Eintrag t/gone.txt trifft keine Datei\n");
}

// -r: an entry stands also for its mask in every subdirectory, depth first,
// each directory before its subdirectories; hidden directories, links to
// directories and directories --exclude names are left out.
TEST_F(WandloRunTest, RecursiveRunsGoThroughTheWholeTree)
{
    for (const char* name : {"t/a.txt", "t/b.md", "t/sub/a.txt", "t/sub/deep/a.txt", "t/sub2/a.txt",
                             "t/.git/a.txt", "t/node_modules/a.txt", "t/sub/build-x/a.txt", "t/sub/deep/build/a.txt",
                             "outside/a.txt", "t/ro/a.txt"})
        dir.Write(name, "a");
    ASSERT_EQ(::symlink("../outside", (dir / "t/link").c_str()), 0);
    ASSERT_EQ(::chmod((dir / "t/ro").c_str(), 0555), 0);  // no write permission at all, as in the dialog
    const struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-r", "t/*.txt"},
         "1\tt/a.txt\n1\tt/node_modules/a.txt\n1\tt/sub/a.txt\n1\tt/sub/build-x/a.txt\n1\tt/sub/deep/a.txt\n"
         "1\tt/sub/deep/build/a.txt\n1\tt/sub2/a.txt\nErsetzungen gesamt: 7\n"},
        {{"--recursive", "--exclude", "node_modules", "--exclude=build*", "t/*.txt"},
         "1\tt/a.txt\n1\tt/sub/a.txt\n1\tt/sub/deep/a.txt\n1\tt/sub2/a.txt\nErsetzungen gesamt: 4\n"},
        {{"-r", "--exclude", "sub", "t/a.txt", "t/*.md"},
         "1\tt/a.txt\n1\tt/node_modules/a.txt\n1\tt/sub2/a.txt\n1\tt/b.md\nErsetzungen gesamt: 4\n"},
        {{"-r", "--exclude", "*", "t/*.txt"}, "1\tt/a.txt\nErsetzungen gesamt: 1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{WANDLO_RUN, "-n", "-v", "-p", "a", "b"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const Outcome o = RunIn(command);
        EXPECT_EQ(o.code, 0) << c.args[1] << o.err;
        EXPECT_EQ(o.out, c.out) << c.args[1];
        EXPECT_EQ(o.err, "") << c.args[1];
    }
    const Outcome none = RunIn({WANDLO_RUN, "-r", "--strict", "-p", "a", "b", "t/*.none", "t/a.txt"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "Eintrag 't/*.none' trifft keine Datei, auch in keinem Unterverzeichnis\n");
    EXPECT_EQ(ReadBytes(dir / "outside/a.txt"), "a");
    EXPECT_EQ(ReadBytes(dir / "t/sub/deep/a.txt"), "b\r\n");
    ::chmod((dir / "t/ro").c_str(), 0755);
}

// The links deep in a tree were never named: -r passes them over whether
// the entry is a mask or a name; a link the user names is followed.
TEST_F(WandloRunTest, RecursiveRunsPassOverTheLinksInTheTree)
{
    const std::string secret = dir.Write("outside/secret.txt", "foo");
    const std::string named = dir.Write("outside/named.txt", "foo");
    dir.Write("src/f.txt", "foo");
    dir.MakeDir("src/a/c");
    ASSERT_EQ(::symlink(secret.c_str(), (dir / "src/a/c/f.txt").c_str()), 0);
    ASSERT_EQ(::symlink(named.c_str(), (dir / "src/l.txt").c_str()), 0);
    const Outcome o = RunIn({WANDLO_RUN, "-r", "-v", "-p", "foo", "bar", "src/f.txt", "src/l.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "1\tsrc/f.txt\nVerknüpfung übergangen: src/a/c/f.txt\n1\tsrc/l.txt\nErsetzungen gesamt: 2\n");
    EXPECT_EQ(ReadBytes(secret), "foo");
    EXPECT_EQ(ReadBytes(named), "bar\r\n");
}

// A directory of the tree that cannot be read is named, and --strict fails
// for it: its files would be left out without a word.
TEST_F(WandloRunTest, RecursiveRunsNameTheDirectoriesTheyCannotRead)
{
    // A path longer than the system takes, made a step at a time.
    const std::string part(200, 'd');
    std::string deep = "t";
    dir.Write("t/a.txt", "a");
    int fd = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
    while (deep.size() < 4200) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += "/" + part;
    }
    ::close(fd);
    std::string tooLong = "t";
    while (tooLong.size() + 1 < PATH_MAX)  // listed as tooLong + "/"
        tooLong += "/" + part;
    std::vector<std::string> unreadable{tooLong};
    if (!test::RunningAsRoot()) {
        dir.Write("t/locked/a.txt", "a");
        ASSERT_EQ(::chmod((dir / "t/locked").c_str(), 0300), 0);
        unreadable.push_back("t/locked");
    }
    for (const bool strict : {false, true}) {
        std::vector<std::string> command{WANDLO_RUN, "-r", "-n", "-p", "a", "b", "t/*.txt"};
        if (strict)
            command.push_back("--strict");
        const Outcome o = RunIn(command);
        EXPECT_EQ(o.code, strict ? 1 : 0) << o.err;
        EXPECT_EQ(o.out, "Ersetzungen gesamt: 1\n");
        std::string said;
        for (const std::string& name : unreadable)
            said += "Verzeichnis " + name + " kann nicht gelesen werden: " +
                    (name == tooLong ? "Dateiname zu lang" : "keine Leseberechtigung") + "\n";
        EXPECT_EQ(o.err, said);
    }
    ::chmod((dir / "t/locked").c_str(), 0755);
    EXPECT_EQ(RunIn({"rm", "-rf", "t"}).code, 0);
}

// The program's own texts come in the locale's encoding whatever the code
// page of the files; a name the locale cannot show, or one holding a
// control character or a quote, is quoted as ls quotes it.
TEST_F(WandloRunTest, MessagesInTheLocalesEncodingAndNamesQuotedAsLsQuotesThem)
{
    const struct Case {
        const char* locale;
        const char* codePage;
        std::string name;
        std::string shown;
    } cases[] = {
        {"C.UTF-8", "1252", "Müller.txt", "Müller.txt"},
        {"C.UTF-8", "utf-8", "Müller.txt", "Müller.txt"},
        {"C.UTF-8", "utf-8", "a\nb.txt", "'t/a'$'\\n''b.txt'"},
        {"C.UTF-8", "1252", "M\xfcller.txt", "'t/M'$'\\374''ller.txt'"},
        {"C.UTF-8", "utf-8", "tab\t\x1b.txt", "'t/tab'$'\\t\\033''.txt'"},
        {"C.UTF-8", "utf-8", "don't.txt", "\"t/don't.txt\""},
        {"C.UTF-8", "utf-8", "it's\n.txt", "'t/it'\\''s'$'\\n''.txt'"},
        {"C.UTF-8", "utf-8", "\xc2\x85.txt", "'t/'$'\\302\\205''.txt'"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir / "t");
        dir.Write("t/" + c.name, "x");
        ASSERT_EQ(::symlink(c.name.c_str(), (dir / ("t/" + c.name + "-link")).c_str()), 0);
        std::string shown = c.shown, link = c.shown;
        if (shown[0] == '\'' || shown[0] == '"') {
            link.insert(link.size() - 1, "-link");
        } else {
            shown = "t/" + shown;
            link = shown + "-link";
        }
        const Outcome o = Wait(StartCommand(
            {WANDLO_RUN, "-v", "--codepage=" + std::string(c.codePage), "-p", "x", "y", "t/*", "t/gone.txt"},
            [&] {
                ::setenv("LC_ALL", c.locale, 1);
                if (::chdir(dir.path().c_str()) != 0)
                    ::_exit(126);
            }));
        EXPECT_EQ(o.code, 0) << c.name << o.err;
        EXPECT_EQ(o.out, "1\t" + shown + "\n"
                         "Verknüpfung übergangen: " + link + "\nErsetzungen gesamt: 1\n")
            << c.name;
        EXPECT_EQ(o.err, "Eintrag t/gone.txt trifft keine Datei\n") << c.name;
    }
    // A Latin-1 locale, made for the test where the system can make one.
    const std::string locales = dir.MakeDir("locales");
    if (RunIn({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales + "/de_DE.ISO-8859-1"}).code != 0)
        std::cout << "no Latin-1 locale can be made: its cases are left out\n";
    else {
        const auto inLatin1 = [&] {
            ::setenv("LOCPATH", locales.c_str(), 1);
            ::setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
            // glibc's newlocale leaks what it loads from LOCPATH: not ours
            // to answer for under LeakSanitizer.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
        };
        const std::pair<std::string, std::string> latin1[] = {
            {"M\xfcller.txt", "t/M\xfcller.txt"},
            {"Müller.txt", "t/Müller.txt"},  // as ls shows UTF-8 on a Latin-1 terminal
            {"\xe2\x82\xac.txt", "'t/\xe2'$'\\202''\xac.txt'"},  // a C1 control in between
            {"a\nb.txt", "'t/a'$'\\n''b.txt'"},
        };
        for (const auto& [name, shown] : latin1) {
            std::filesystem::remove_all(dir / "t");
            dir.Write("t/" + name, "x");
            const Outcome o =
                Wait(StartCommand({WANDLO_RUN, "-v", "--codepage=utf-8", "-p", "x", "y", "t/*", "t/gone"}, inLatin1));
            EXPECT_EQ(o.code, 0) << name << o.err;
            EXPECT_EQ(o.out, "1\t" + shown + "\nErsetzungen gesamt: 1\n") << name;
            EXPECT_EQ(o.err, "Eintrag t/gone trifft keine Datei\n") << name;
        }
        const Outcome o = Wait(StartCommand({WANDLO_RUN, dir / "none.wdl"}, inLatin1));
        EXPECT_EQ(o.err, "Datei " + (dir / "none.wdl") +
                             " kann nicht ge\xf6" "ffnet werden: Datei oder Verzeichnis nicht gefunden.\n");
        // Windows-1252's quotation marks are C1 controls in Latin-1.
        const Outcome quoted =
            Wait(StartCommand({WANDLO_RUN, "-r", "--exclude", "a/b", "-p", "x", "y", "z"}, inLatin1));
        EXPECT_EQ(quoted.code, 2);
        EXPECT_EQ(quoted.err, "wandlo-run: --exclude: MUSTER passt auf Namen von Verzeichnissen, nicht auf Pfade: "
                              "\"a/b\"\nMehr dazu: wandlo-run --help\n");
    }

    // A failure's message in the locale's encoding around the name as it is
    // shown, whatever the code page.
    const struct Failing {
        std::string list, shown;
    } failing[] = {
        {"Müll.wdl", "Müll.wdl"},
        {"M\xfcll.wdl", "'M'$'\\374''ll.wdl'"},
    };
    for (const Failing& f : failing) {
        const Outcome o = Wait(StartCommand({WANDLO_RUN, "--codepage=1252", f.list}, [&] {
            ::setenv("LC_ALL", "C.UTF-8", 1);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
        }));
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "Datei " + f.shown + " kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden.\n");
    }
}

// Untouched files keep their bytes, inode and time; changed ones their line ends.
TEST_F(WandloRunTest, KeepLineEndsWritesOnlyChangedFilesInTheirOwnLineEnds)
{
    const std::pair<std::string, std::string> files[] = {
        {"#!/bin/sh\necho foo\n", "#!/bin/sh\necho bar\n"},
        {"foo\r\nfoo", "bar\r\nbar"},
        {"foo\rx\r\nfoo\n", "bar\rx\r\nbar\n"},
        {"no match\n", "no match\n"},
        {"no match either", "no match either"},
    };
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    std::vector<struct stat> before;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const std::string path = dir.Write("t/" + std::to_string(i) + ".txt", files[i].first);
        ::utimensat(AT_FDCWD, path.c_str(), past, 0);
        before.emplace_back();
        ::stat(path.c_str(), &before.back());
    }
    const Outcome o = RunIn({WANDLO_RUN, "--keep-line-ends", "-p", "foo", "bar", "t/*.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Ersetzungen gesamt: 5\n");
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const std::string path = dir / ("t/" + std::to_string(i) + ".txt");
        EXPECT_EQ(ReadBytes(path), files[i].second) << i;
        struct stat after {};
        ::stat(path.c_str(), &after);
        const bool untouched = files[i].first == files[i].second;
        EXPECT_EQ(after.st_mtim.tv_sec == before[i].st_mtim.tv_sec, untouched) << i;
        if (untouched) {
            EXPECT_EQ(after.st_ino, before[i].st_ino) << i;
        }
    }
}

// The preview writes nothing, and patch and git apply take it: applied, it
// gives what --keep-line-ends writes.
TEST_F(WandloRunTest, DiffPreviewsLfCrLfAndMixedFilesForPatchAndGitApply)
{
    const Files files = {
        {"t/lf.txt", "one\nfoo two\nthree\n"},
        {"t/crlf.txt", "one\r\nfoo two\r\nthree"},
        {"t/mixed.txt", "foo\nx\r\nfoo\n"},
        {"t/ends.txt", "x\ny\n"},
    };
    for (const auto& [name, bytes] : files)
        dir.Write(name, bytes);
    const Outcome preview = RunIn({WANDLO_RUN, "--diff", "-p", "foo", "bar", "t/*.txt"});
    EXPECT_EQ(preview.code, 0) << preview.err;
    EXPECT_EQ(preview.out,
              "Zeilenenden werden CR LF: t/crlf.txt\n"
              "--- a/t/crlf.txt\n+++ b/t/crlf.txt\n@@ -1,3 +1,3 @@\n one\r\n-foo two\r\n+bar two\r\n three\n"
              "\\ No newline at end of file\n"
              "Zeilenenden werden CR LF: t/ends.txt\n"
              "Zeilenenden werden CR LF: t/lf.txt\n"
              "--- a/t/lf.txt\n+++ b/t/lf.txt\n@@ -1,3 +1,3 @@\n one\n-foo two\n+bar two\n three\n"
              "Zeilenenden werden CR LF: t/mixed.txt\n"
              "--- a/t/mixed.txt\n+++ b/t/mixed.txt\n@@ -1,3 +1,3 @@\n-foo\n+bar\n x\r\n-foo\n+bar\n"
              "Ersetzungen gesamt: 4\n");
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
    ExpectDiffGivesWhatKeepLineEndsWrites(files, {"-p", "foo", "bar", "t/*.txt"}, preview.out, "LF, CR LF, mixed");
}

// Files and names that patch and git apply read otherwise than the line
// model and the shell do: lone CRs, emptied last lines, names with blanks,
// quotes and control characters, entries as find prints them.
TEST_F(WandloRunTest, DiffOfAwkwardFilesAndNamesGivesWhatKeepLineEndsWrites)
{
    const struct Case {
        const char* what;
        Files files;
        std::vector<std::string> args;
    } cases[] = {
        {"lone CRs", {{"t/a.txt", "foo\rbar\rbaz\n"}, {"t/b.txt", "x\nfoo\r"}, {"t/c.txt", "foo\r\rfoo\r\n"}},
         {"-p", "foo", "X", "t/a.txt", "t/b.txt", "t/c.txt"}},
        {"last lines emptied",
         {{"t/a.txt", "x\nab"}, {"t/b.txt", "ab"}, {"t/c.txt", "x\r\nab"}, {"t/d.txt", "x\rab"}},
         {"-p", "ab", "", "t/*.txt"}},
        {"names with blanks, quotes and control characters",
         {{"t/sp ace.txt", "foo\n"}, {"t/ta\tb.txt", "foo\n"}, {"t/q\"b\\c.txt", "foo\n"}, {"t/n\nl.txt", "foo\n"},
          {"t/c\rr.txt", "foo\n"}, {"t/s p\tx.txt", "foo\n"}, {"t/\x01\xfc.txt", "foo\n"}},
         {"-p", "foo", "bar", "t/*.txt"}},
        {"entries as find prints them", {{"t/a.txt", "foo\n"}, {"t/b.txt", "foo\n"}},
         {"-p", "foo", "bar", "./t/a.txt", ".//t//./b.txt"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir / "t");
        for (const auto& [name, bytes] : c.files)
            dir.Write(name, bytes);
        std::vector<std::string> args{WANDLO_RUN, "--diff"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome preview = RunIn(args);
        EXPECT_EQ(preview.code, 0) << c.what << preview.err;
        EXPECT_EQ(preview.err, "") << c.what;
        ExpectDiffGivesWhatKeepLineEndsWrites(c.files, c.args, preview.out, c.what);
    }
}

// The preview writes nothing, so a file reached again would be shown
// against its original once more, which no patch takes: it is shown once.
TEST_F(WandloRunTest, DiffShowsAFileReachedTwiceOnce)
{
    const Files files = {{"t/a.txt", "foo\n"}};
    dir.Write("t/a.txt", "foo\n");
    ASSERT_EQ(::link((dir / "t/a.txt").c_str(), (dir / "t/hard.txt").c_str()), 0);
    const Outcome preview = RunIn({WANDLO_RUN, "--diff", "-p", "foo", "foo_v2", "t/a.txt", "t/a.txt", "t/hard.txt"});
    EXPECT_EQ(preview.code, 0) << preview.err;
    EXPECT_EQ(preview.out, "Zeilenenden werden CR LF: t/a.txt\n--- a/t/a.txt\n+++ b/t/a.txt\n@@ -1,1 +1,1 @@\n"
                           "-foo\n+foo_v2\nErsetzungen gesamt: 3\n");
    EXPECT_EQ(preview.err, "Datei t/a.txt erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n"
                           "Datei t/hard.txt erneut erreicht: die Vorschau zeigt nur ihren ersten Durchgang\n");
    ExpectDiffGives(files, preview.out, {"foo_v2\n"}, "reached twice");
}

TEST_F(WandloRunTest, DiffOfKeepLineEndsHasNoNotes)
{
    dir.Write("t/a.txt", "foo\n");
    dir.Write("t/b.txt", "x");
    const Outcome o = RunIn({WANDLO_RUN, "--diff", "--keep-line-ends", "-p", "foo", "bar", "t/*.txt"});
    EXPECT_EQ(o.out, "--- a/t/a.txt\n+++ b/t/a.txt\n@@ -1,1 +1,1 @@\n-foo\n+bar\nErsetzungen gesamt: 1\n");
}

// Arguments come in the locale's UTF-8; with --codepage=1252 the pairs are
// taken as the 1252 bytes of their characters. Bytes that are no UTF-8 are
// taken as they are, and a character 1252 lacks is refused.
TEST_F(WandloRunTest, PairsFromAUtf8LocaleAreTakenIn1252)
{
    const struct Case {
        const char* locale;
        std::vector<std::string> args;
        std::string before, after;
        int code;
        std::string err;
    } cases[] = {
        {"C.UTF-8", {"-p", "Müller", "Grüße"}, "M\xfcller\n", "Gr\xfc\xdf" "e\n", 0, ""},
        {"C.UTF-8", {"-p", "m\xfcller", "M\xfcller & Co"}, "M\xfcller\n", "M\xfcller & Co\n", 0, ""},
        {"C.UTF-8", {"-p", "Hallo", "Grüße"}, "Hallo\n", "Gr\xfc\xdf" "e\n", 0, ""},
        {"C", {"-p", "Müller", "x"}, "M\xfcller\n", "M\xfcller\n", 0, ""},
        {"C.UTF-8", {"-p", "Hallo", "Łódź"}, "Hallo\n", "Hallo\n", 2,
         "wandlo-run: -p: in „Łódź“ ist ein Zeichen, das Windows-1252 nicht kennt\n"
         "Mehr dazu: wandlo-run --help\n"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.Write("t/a.txt", c.before);
        std::vector<std::string> command{WANDLO_RUN, "--keep-line-ends"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        command.insert(command.end(), {"--codepage=1252", file});
        const Outcome o = Wait(StartCommand(command, [&] {
            ::unsetenv("WANDLO_CODEPAGE");
            ::setenv("LC_ALL", c.locale, 1);
        }));
        EXPECT_EQ(o.code, c.code) << c.args[1] << o.err;
        EXPECT_EQ(o.err, c.err) << c.args[1];
        EXPECT_EQ(ReadBytes(file), c.after) << c.args[1];
    }
}

#ifndef WANDLO_SANITIZE
TEST_F(WandloRunTest, MemoryExhaustionIsReportedAndLeavesTheFile)
{
    const struct {
        std::size_t size;
        std::string newLine;
    } cases[] = {
        {100u << 20, "b"},              // a large file
        {2000000, std::string(100, 'b')},  // a file that grows a hundredfold
    };
    for (const auto& c : cases) {
        const std::string big = dir.Write("t/big.txt", std::string(c.size, 'a'));
        const std::string list = Project(big, "a", c.newLine);
        const Outcome o = Wait(StartCommand({WANDLO_RUN, list}, [] {
            rlimit limit{160 << 20, 160 << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        }));
        EXPECT_EQ(o.code, 1) << c.size;
        EXPECT_EQ(o.err, "Zu wenig Arbeitsspeicher.\n");
        const std::string after = ReadBytes(big);
        EXPECT_TRUE(after.size() == c.size && after.find('b') == std::string::npos) << c.size;
    }
}
#endif

#ifndef WANDLO_SANITIZE
// Under a tight limit the run cannot start all its workers; one is enough.
TEST_F(WandloRunTest, AMemoryLimitThatLeavesNoRoomForTheWorkersStillRuns)
{
    const std::string file = dir.Write("t/a.txt", "hallo\r\n");
    const Outcome o = Wait(StartCommand({WANDLO_RUN, Project(file, "hallo", "welt")}, [] {
        rlimit limit{100000 << 10, 100000 << 10};  // ulimit -v 100000
        ::setrlimit(RLIMIT_AS, &limit);
    }));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ReadBytes(file), "welt\r\n");
}
#endif

// Permission bits hold only for other users than root: as root the run is
// made as "nobody".
TEST_F(WandloRunTest, PermissionsAreHonouredForAnOrdinaryUser)
{
    if (!wandlo::test::RunningAsRoot())
        GTEST_SKIP() << "needs root to run as another user with setpriv";
    ::chmod(dir.path().c_str(), 0755);
    const std::string locked = dir.Write("t/locked/f.txt", "a");
    const std::string open = dir.Write("t/open/f.txt", "a");
    ::chmod(locked.c_str(), 0644);       // not the user's: cannot be written
    ::chmod(open.c_str(), 0666);         // writable, in a directory the user cannot write
    for (const char* sub : {"t", "t/locked", "t/open"})
        ::chmod((dir / sub).c_str(), 0755);
    const std::string list = Project(open + "\r\n" + locked, "a", "b");
    ::chmod((dir / "p").c_str(), 0755);
    for (const char* f : {"p/run.wdl", "p/run.wvn", "p/run.wto"})
        ::chmod((dir / f).c_str(), 0644);
    const std::string state = dir.MakeDir("nobody-state");  // for the original kept by the in-place write
    ::chown(state.c_str(), 65534, 65534);
    const auto asNobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", WANDLO_RUN});
        return Wait(StartCommand(args, [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); }));
    };
    Outcome o = asNobody({list});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Datei " + locked + " kann nicht erstellt werden: keine Schreibberechtigung.\n");
    EXPECT_EQ(ReadBytes(open), "b\r\n");  // written in place
    EXPECT_EQ(ReadBytes(locked), "a");
    EXPECT_EQ(dir.Names("t/open"), std::vector<std::string>{"f.txt"});
    // The copy the in-place write kept went into the journal, and back.
    EXPECT_EQ(dir.Names("nobody-state/wandlo"), (std::vector<std::string>{"runs", "temps"}));
    EXPECT_EQ(dir.Names("nobody-state/wandlo/temps"), std::vector<std::string>{});
    o = asNobody({"--undo"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadBytes(open), "a");
    EXPECT_EQ(dir.Names("t/open"), std::vector<std::string>{"f.txt"});
}

// Root without the right to override ownership, in a sticky directory of
// one user over another user's file: the rename is refused, the file is
// written in place, and the replacement made for the rename goes again,
// though it had been given to the file's owner.
TEST_F(WandloRunTest, ARenameRefusedInAStickyDirectoryLeavesNoReplacementBehind)
{
    if (!wandlo::test::RunningAsRoot())
        GTEST_SKIP() << "needs root to drop CAP_FOWNER with setpriv";
    const std::string sticky = dir.MakeDir("s");
    ASSERT_EQ(::chown(sticky.c_str(), 2000, 2000), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string f = dir.Write("s/f.txt", "alpha\n");
    ASSERT_EQ(::chown(f.c_str(), 3000, 3000), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
    const Outcome o = Wait(StartCommand(
        {"setpriv", "--inh-caps=-fowner", "--bounding-set=-fowner", WANDLO_RUN, "-p", "alpha", "OMEGA", f}));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadBytes(f), "OMEGA\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 3000u);
    EXPECT_EQ(dir.Names("s"), std::vector<std::string>{"f.txt"});
}

// Whether `fd` is open on the file that `path` names.
bool IsOpenOn(int fd, const std::string& path)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Writes `bytes` over `path` in a child with `state` for its state
// directory, killed in the write that `stopAt` gives a count of bytes to
// let through (-1: none of its writes).
void KillWriterAt(const std::string& path, const std::string& bytes, const std::string& state,
                  const std::function<int(int fd, std::size_t size)>& stopAt)
{
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ActiveFileCalls().write = [&](int fd, const void* data, size_t size) -> ssize_t {
            if (const int through = stopAt(fd, size); through >= 0) {
                (void)!::write(fd, data, static_cast<std::size_t>(through));
                ::kill(::getpid(), SIGKILL);
            }
            return ::write(fd, data, size);
        };
        WriteWholeFile(path, bytes);
        ::_exit(0);
    }
    ::waitpid(writer, nullptr, 0);
}

// An in-place write killed while its original was being copied never
// touched the file: the next run says so and writes it, and --recover
// never puts the partial copy over it.
TEST_F(WandloRunTest, AWriteKilledWhileItsOriginalWasCopiedLeavesTheFileWhole)
{
    const std::string state = dir.MakeDir("state");
    std::string original;
    for (int i = 0; original.size() < (4 << 20); ++i)
        original += "alpha " + std::to_string(i) + "\r\n";
    const auto withState = [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); };
    for (const bool recover : {true, false}) {
        const std::string a = dir.Write("t/a.txt", original);
        ::unlink((dir / "t/b.txt").c_str());
        ASSERT_EQ(::link(a.c_str(), (dir / "t/b.txt").c_str()), 0);
        KillWriterAt(a, std::string(original.size(), 'n'), state,
                     [&](int, std::size_t size) { return size == original.size() ? int(size / 4) : -1; });
        ASSERT_EQ(ReadBytes(a), original);
        Outcome o = Wait(StartCommand({WANDLO_RUN, recover ? "--recover" : Project(a, "alpha", "omega")}, withState));
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.err.find("Schreiben nicht begonnen, Datei unverändert: " + a), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("Schreiben unterbrochen"), std::string::npos) << o.err;
        std::string expected = original;
        if (!recover)
            for (std::size_t at = 0; (at = expected.find("alpha", at)) != std::string::npos;)
                expected.replace(at, 5, "omega");
        EXPECT_TRUE(ReadBytes(a) == expected) << recover;
        EXPECT_TRUE(ReadBytes(dir / "t/b.txt") == expected) << recover;
        for (const std::string& name : dir.Names("state/wandlo"))
            EXPECT_NE(name.rfind(".wandlo-", 0), 0u) << "a kept copy is left: " << name;
    }
}

// A state directory that others may write is named, and no copy in it is
// recovered or made: a file that must be written in place is refused.
TEST_F(WandloRunTest, AStateDirectoryOthersMayWriteIsNamedAndNotUsed)
{
    const std::string state = dir.MakeDir("state");
    const std::string keptIn = dir.MakeDir("state/wandlo");
    ASSERT_EQ(::chmod(keptIn.c_str(), 0777), 0);
    const std::string a = dir.Write("t/a.txt", "alpha\r\n");
    ASSERT_EQ(::link(a.c_str(), (dir / "t/b.txt").c_str()), 0);
    const auto withState = [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); };
    const std::string problem = "Verzeichnis " + keptIn + " ist für andere beschreibbar (Modus 0777)";
    Outcome o = Wait(StartCommand({WANDLO_RUN, "--recover"}, withState));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "wandlo-run: nicht benutzt: " + problem + "\n");
    o = Wait(StartCommand({WANDLO_RUN, "--no-journal", "-p", "alpha", "omega", a}, withState));
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Datei " + a + " kann nicht erstellt werden: " + problem), std::string::npos) << o.err;
    EXPECT_EQ(ReadBytes(a), "alpha\r\n");
    o = Wait(StartCommand({WANDLO_RUN, "--runs"}, withState));
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("Das Journal wird nicht benutzt: " + problem + "\n"), std::string::npos) << o.err;
    struct stat st {};
    ASSERT_EQ(::stat(keptIn.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

// What the process has read so far, by the kernel's count.
std::uint64_t BytesReadBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Ctrl+C and every other signal that would end the process: the file in
// work is finished and written, the run stops, and no temporary file is left.
TEST_F(WandloRunTest, StopSignalsFinishTheFileInWorkAndStop)
{
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE}) {
        const std::string first = dir.Write("t/1.txt", "a");
        const std::string big = dir.Write("t/2.txt", std::string(48 << 20, 'a'));
        const std::string last = dir.Write("t/3.txt", "a");
        const std::string list = Project(dir / "t/*.txt", "a", "b");
        const pid_t child = Start({list});
        // Wait until the first file is written and the big one read whole, so
        // the run is past its check after the first file and busy with the
        // 48 million substitutions of the big one, however loaded the machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((ReadBytes(first) == "a" || BytesReadBy(child) < (48u << 20)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, signo);
        const Outcome o = Wait(child);
        EXPECT_EQ(o.code, 128 + signo) << strsignal(signo) << o.out << o.err;
        EXPECT_EQ(ReadBytes(first), "b\r\n");
        const std::string bigAfter = ReadBytes(big);
        EXPECT_EQ(bigAfter.size(), (48u << 20) + 2);  // whole: substituted up to the stop, then the rest
        EXPECT_EQ(bigAfter.substr(0, 1), "b");
        EXPECT_EQ(ReadBytes(last), "a");
        EXPECT_EQ(dir.Names("t"), (std::vector<std::string>{"1.txt", "2.txt", "3.txt"}));
    }
}

// An in-place write killed midway: the next run says so, and --recover
// puts the original back.
TEST_F(WandloRunTest, AnInterruptedInPlaceWriteIsReportedAndRecovered)
{
    // A name is shown as ls shows it, so a newline in it makes no line of its own.
    const std::pair<std::string, std::string> names[] = {{"a.txt", "a.txt"}, {"a\nb.txt", "a'$'\\n''b.txt'"}};
    for (const auto& [name, shownName] : names) {
        std::filesystem::remove_all(dir / "state");
        std::filesystem::remove_all(dir / "t");
        const std::string state = dir.MakeDir("state");
        // Three pages, cut after the first as a kill cuts a write.
        const std::string original(10000, 'o'), replaced(10000, 'n');
        const std::string a = dir.Write("t/" + name, original);
        const std::string shown = name == shownName ? a : "'" + (dir / "t/") + shownName;
        ASSERT_EQ(::link(a.c_str(), (dir / "t/b.txt").c_str()), 0);
        KillWriterAt(a, replaced, state, [&](int fd, std::size_t) { return IsOpenOn(fd, a) ? 4096 : -1; });
        ASSERT_EQ(ReadBytes(a), replaced.substr(0, 4096) + original.substr(4096));
        const auto withState = [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); };
        const std::string list = Project(dir / "t/none.txt", "x", "y");
        Outcome o = Wait(StartCommand({WANDLO_RUN, list}, withState));
        EXPECT_EQ(o.code, 0);
        EXPECT_NE(o.err.find("Schreiben unterbrochen: " + shown + " (Original in "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("wandlo-run --recover"), std::string::npos) << o.err;
        o = Wait(StartCommand({WANDLO_RUN, "--recover"}, withState));
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, "wiederhergestellt: " + shown + "\n");
        EXPECT_EQ(ReadBytes(a), original);
        o = Wait(StartCommand({WANDLO_RUN, "--recover"}, withState));
        EXPECT_EQ(o.out, "Nichts wiederherzustellen.\n");
        EXPECT_EQ(dir.Names("state/wandlo"), std::vector<std::string>{"runs"});  // no kept original left
    }
}

// SIGKILL while a run has replacements beside its files, a large one among
// them: the next run, or --recover, removes exactly those, and leaves a
// file that only looks like one of them.
TEST_F(WandloRunTest, TemporariesOfAKilledRunAreRemovedLater)
{
    const std::string state = dir.MakeDir("state");
    const auto withState = [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); };
    std::map<std::string, std::string> originals;
    originals["big.txt"] = std::string(64 << 20, 'a');
    for (int i = 0; i < 300; ++i)
        originals["f" + std::to_string(i) + ".txt"] = "a " + std::to_string(i);
    const std::string lookalike = dir.Write("t/.wandlo-Alike1", "not a temporary of any run");
    const auto Leftovers = [&] {
        std::vector<std::string> found;
        for (const std::string& name : dir.Names("t"))
            if (IsTemporaryName(name) && dir / ("t/" + name) != lookalike)
                found.push_back(dir / ("t/" + name));
        return found;
    };
    for (const std::vector<std::string>& next : {std::vector<std::string>{"--recover"},
                                                std::vector<std::string>{"-p", "x", "y", dir / "elsewhere.txt"}}) {
        dir.Write("elsewhere.txt", "x");
        std::vector<std::string> left;
        // A kill between two files may find none in work: then again.
        for (int round = 0; round < 20 && left.empty(); ++round) {
            for (const auto& [name, text] : originals)
                dir.Write("t/" + name, text);
            const pid_t child = StartCommand({WANDLO_RUN, "-p", "a", "b", dir / "t/*.txt"}, withState);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (Leftovers().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(child, SIGKILL);
            Wait(child);
            left = Leftovers();
        }
        ASSERT_FALSE(left.empty());
        const Outcome o = Wait(StartCommand([&] {
            std::vector<std::string> command{WANDLO_RUN, "-v"};
            command.insert(command.end(), next.begin(), next.end());
            return command;
        }(), withState));
        EXPECT_EQ(o.code, 0) << o.err;
        std::vector<std::string> said;
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("übrig", 0) == 0)
                said.push_back(line.substr(line.find(": ") + 2));
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, left) << o.out;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(lookalike), "not a temporary of any run");
        for (const auto& [name, text] : originals) {
            const std::string now = ReadBytes(dir / ("t/" + name));
            std::string substituted = text;
            std::replace(substituted.begin(), substituted.end(), 'a', 'b');
            EXPECT_TRUE(now == text || now == substituted + "\r\n") << name;
        }
        EXPECT_EQ(dir.Names("state/wandlo/temps"), std::vector<std::string>{});
    }
}

// The journal: every test here keeps it in its own directory.
class JournalRunTest : public WandloRunTest {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1); }
    void TearDown() override { ::unsetenv("WANDLO_JOURNAL_MAX"); }

    // The lines of --runs after its heading, without the time column.
    std::vector<std::string> Runs(int code = 0)
    {
        const Outcome o = Run({"--runs"});
        EXPECT_EQ(o.code, code) << o.err;
        std::vector<std::string> lines;
        std::istringstream in(o.out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "  Nr.  Zeit                 Dateien  Ersetzungen  Projekt");
        while (std::getline(in, line))
            lines.push_back(line.substr(0, 5) + line.substr(26));
        return lines;
    }

    // The output of --undo after its first line, which must name run `run`.
    static std::string AfterNaming(const std::string& out, unsigned run)
    {
        EXPECT_EQ(out.rfind("Lauf " + std::to_string(run) + " vom ", 0), 0u) << out;
        return out.substr(out.find('\n') + 1);
    }

    std::string Manifest(unsigned run) const
    {
        return dir / ("state/wandlo/runs/" + std::to_string(run) + "/manifest");
    }

    // Three files a, b and c, run over and so in the journal as run 1.
    std::vector<std::string> RunOverThreeFiles()
    {
        std::filesystem::remove_all(dir / "state");
        std::vector<std::string> files;
        for (const char* name : {"a", "b", "c"})
            files.push_back(dir.Write(std::string("t/") + name + ".txt", "alpha"));
        EXPECT_EQ(Run({Project(dir / "t/*.txt", "alpha", "beta")}).code, 0);
        return files;
    }

    // Field `field` of the manifest line that starts with `start`, set to `value`.
    void SetField(unsigned run, const std::string& start, std::size_t field, const std::string& value)
    {
        std::string text = ReadBytes(Manifest(run));
        const std::size_t line = text.find("\n" + start) + 1;
        ASSERT_NE(line, 0u) << start;
        std::size_t from = line;
        for (std::size_t i = 0; i < field; ++i)
            from = text.find('\t', from) + 1;
        const std::size_t to = std::min(text.find('\t', from), text.find('\n', from));
        text.replace(from, to - from, value);
        test::WriteBytes(Manifest(run), text);
    }
};

TEST_F(JournalRunTest, RunsAreListedAndUndone)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string b = dir.Write("t/b.txt", "alpha alpha");
    const std::string list = Project(dir / "t/*.txt", "alpha", "beta");
    EXPECT_EQ(Run({list}).out, "Ersetzungen gesamt: 3\n");
    EXPECT_EQ(Runs(), std::vector<std::string>{"    1        2            3  " + list});

    test::WriteBytes(b, "by hand");
    Outcome o = Run({"--undo"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(AfterNaming(o.out, 1), "Lauf 1 rückgängig gemacht: 1 wiederhergestellt, 0 schon wie vorher, 1 geändert, "
                                     "0 fehlen, 0 abgelehnt (im Journal als Lauf 2)\n");
    EXPECT_EQ(o.err, "seit dem Lauf geändert, belassen: " + b + "\n");
    EXPECT_EQ(ReadBytes(a), "alpha");
    EXPECT_EQ(ReadBytes(b), "by hand");
    EXPECT_EQ(Runs(), (std::vector<std::string>{"    2        1            -  Rückgängig: Lauf 1 (" + list + ")",
                                                "    1        2            3  " + list}));

    o = Run({"--undo", "1"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err,
              "seit dem Lauf geändert, belassen: " + b + "\nvon Lauf 2 später geschrieben, belassen: " + a + "\n");
    o = Run({"-v", "--undo=2"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(AfterNaming(o.out, 2), "wiederhergestellt\t" + a +
                                         "\nLauf 2 rückgängig gemacht: 1 wiederhergestellt, 0 schon wie vorher, "
                                         "0 geändert, 0 fehlen, 0 abgelehnt (im Journal als Lauf 3)\n");
    EXPECT_EQ(ReadBytes(a), "beta\r\n");

    o = Run({"--undo", "9"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Lauf 9 steht nicht im Journal.\n");
    EXPECT_EQ(Run({"--undo", "x"}).code, 2);
    EXPECT_EQ(Run({"-n", "--undo"}).code, 2);  // an undo cannot be tried out
    EXPECT_EQ(ReadBytes(a), "beta\r\n");
    EXPECT_EQ(Run({"--runs", list}).code, 2);
}

// A file moved away with a symbolic link left in its place is not undone
// at the link's target: it is named, counted as refused, and left alone.
TEST_F(JournalRunTest, AFileReplacedByALinkIsNamedAndLeft)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string b = dir.Write("t/b.txt", "alpha");
    EXPECT_EQ(Run({"-p", "alpha", "beta", a, b}).code, 0);
    const std::string away = dir.Write("away.txt", "");
    ASSERT_EQ(::rename(b.c_str(), away.c_str()), 0);
    ASSERT_EQ(::symlink(away.c_str(), b.c_str()), 0);
    const Outcome o = Run({"--undo"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "nicht mehr dort, wo der Lauf schrieb (symbolische Verknüpfung, anderes Verzeichnis oder "
                     "andere Datei), belassen: " + b + "\n");
    EXPECT_EQ(AfterNaming(o.out, 1), "Lauf 1 rückgängig gemacht: 1 wiederhergestellt, 0 schon wie vorher, 0 geändert, "
                                     "0 fehlen, 1 abgelehnt (im Journal als Lauf 2)\n");
    EXPECT_EQ(ReadBytes(a), "alpha");
    EXPECT_EQ(ReadBytes(away), "beta\r\n");
}

// Another file linked into the file's place, or a second link made after
// the run (as a hard-link snapshot makes): undo writes into neither, names
// the file, counts it as refused and exits 1; the other name keeps its bytes.
TEST_F(JournalRunTest, AnotherFileOrASecondLinkInItsPlaceIsNamedAndLeft)
{
    const struct {
        const char* what;
        bool moved;  // the file's bytes copied to "other", which then takes its name
        std::string named;
    } cases[] = {
        {"another file linked into its place", true,
         "nicht mehr dort, wo der Lauf schrieb (symbolische Verknüpfung, anderes Verzeichnis oder andere Datei), "
         "belassen: "},
        {"a second link made after the run", false,
         "hat seit dem Lauf einen weiteren Namen (harte Verknüpfung), belassen: "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir / "state");
        std::filesystem::remove_all(dir / "t");
        const std::string f = dir.Write("t/real/f", "foo one\n");
        ASSERT_EQ(Run({"--keep-line-ends", "-p", "foo", "bar", f}).code, 0) << c.what;
        const std::string other = dir / "t/other";
        if (c.moved) {
            test::WriteBytes(other, ReadBytes(f));
            ASSERT_EQ(::unlink(f.c_str()), 0) << c.what;
        }
        ASSERT_EQ(::link((c.moved ? other : f).c_str(), (c.moved ? f : other).c_str()), 0) << c.what;
        const Outcome o = Run({"--undo"});
        EXPECT_EQ(o.code, 1) << c.what;
        EXPECT_EQ(o.err, c.named + f + "\n") << c.what;
        EXPECT_EQ(AfterNaming(o.out, 1), "Lauf 1 rückgängig gemacht: 0 wiederhergestellt, 0 schon wie vorher, "
                                         "0 geändert, 0 fehlen, 1 abgelehnt\n")
            << c.what;
        EXPECT_EQ(ReadBytes(other), "bar one\n") << c.what;
        EXPECT_EQ(ReadBytes(f), "bar one\n") << c.what;
    }
}

TEST_F(JournalRunTest, RunsThatAreNotJournaled)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string list = Project(dir / "t/a.txt", "alpha", "beta");
    EXPECT_EQ(Run({"-n", list}).code, 0);
    EXPECT_EQ(Run({"--diff", list}).code, 0);
    EXPECT_EQ(Run({"--diff", "-p", "alpha", "beta", a}).code, 0);
    EXPECT_EQ(ReadBytes(a), "alpha");
    EXPECT_FALSE(std::filesystem::exists(dir / "state/wandlo/runs/1"));
    EXPECT_EQ(Run({"--no-journal", list}).err, "");
    EXPECT_EQ(ReadBytes(a), "beta\r\n");
    ::setenv("WANDLO_JOURNAL_MAX", "4", 1);
    const Outcome o = Run({list});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "Lauf ohne Journal: die Dateien (0,0 MB) passen nicht in das Journal (höchstens 0,0 MB, "
                     "WANDLO_JOURNAL_MAX)\n");
    EXPECT_EQ(Run({"--runs"}).out, "Das Journal " + (dir / "state/wandlo/runs") + " enthält keinen Lauf.\n");
    const std::string help = Run({"--help"}).out;
    for (const char* option : {"--runs", "--undo [N]", "--no-journal", "WANDLO_JOURNAL_MAX"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Pairs from the command line run under "(ohne Projekt)"; a run that
// keeps line ends is journaled like any other, with only the files it
// wrote, and its undo gives back their bytes exactly.
TEST_F(JournalRunTest, RunsWithPairsAndOwnLineEnds)
{
    const std::string lf = dir.Write("t/lf.txt", "alpha\nomega\n");
    const std::string none = dir.Write("t/none.txt", "omega\r");
    EXPECT_EQ(Run({"--keep-line-ends", "-p", "alpha", "beta", dir / "t/*.txt"}).out, "Ersetzungen gesamt: 1\n");
    EXPECT_EQ(ReadBytes(lf), "beta\nomega\n");
    EXPECT_EQ(Runs(), std::vector<std::string>{"    1        1            1  (ohne Projekt)"});
    const Outcome o = Run({"--undo=1"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadBytes(lf), "alpha\nomega\n");
    EXPECT_EQ(ReadBytes(none), "omega\r");
}

// What --undo and --runs say names each file as ls shows it: a control
// character in a name can neither move the terminal nor fake a line.
TEST_F(JournalRunTest, UndoAndRunsNameFilesAsLsShowsThem)
{
    const std::string changed = dir.Write("t/esc\x1b[2J.txt", "alpha");
    const std::string gone = dir.Write("t/new\nline.txt", "alpha");
    const std::string restored = dir.Write("t/bell\a.txt", "alpha");
    const auto shown = [&](const std::string& name) { return "'" + (dir / "t/") + name; };
    EXPECT_EQ(Run({"-p", "alpha", "beta", changed, gone, restored}).code, 0);
    test::WriteBytes(changed, "by hand");
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    Outcome o = Run({"-v", "--undo"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.out.find("\nwiederhergestellt\t" + shown("bell'$'\\a''.txt'") + "\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "seit dem Lauf geändert, belassen: " + shown("esc'$'\\033''[2J.txt'") +
                         "\nnicht mehr vorhanden: " + shown("new'$'\\n''line.txt'") + "\n");
    o = Run({"--undo", "1"});
    EXPECT_NE(o.err.find("von Lauf 2 später geschrieben, belassen: " + shown("bell'$'\\a''.txt'") + "\n"),
              std::string::npos)
        << o.err;

    const std::string state = dir.MakeDir("st\nate");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    o = Run({"--runs"});
    EXPECT_EQ(o.out, "Das Journal '" + (dir / "st'$'\\n''ate/wandlo/runs' enthält keinen Lauf.\n"));
}

// The project of a run as --runs lists it: a name the locale cannot show is
// quoted as ls quotes it, and the undo of a run without a project names
// "(ohne Projekt)" in one pair of brackets.
TEST_F(JournalRunTest, RunsListProjectsAsTheLocaleShowsThem)
{
    dir.Write("t/a.txt", "alpha");
    dir.Write("p/m\xfcll.wvn", "alpha");
    dir.Write("p/m\xfcll.wto", "beta");
    const std::string list = dir.Write("p/m\xfcll.wdl", dir / "t/a.txt");
    const std::string shown = "'" + (dir / "p/m") + "'$'\\374''ll.wdl'";
    EXPECT_EQ(Run({list}).code, 0);
    EXPECT_EQ(Run({"-p", "beta", "gamma", dir / "t/a.txt"}).code, 0);
    EXPECT_EQ(Run({"--undo"}).code, 0);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"    3        1            -  Rückgängig: Lauf 2 (ohne Projekt)",
                                                "    2        1            1  (ohne Projekt)",
                                                "    1        1            1  " + shown}));
}

// SIGKILL at a random moment of a run over many files: whatever the run
// got to, undoing it gives every file its original bytes.
TEST_F(JournalRunTest, AKilledRunIsUndoneCorrectly)
{
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (int line = 0; line < 400 * (1 + i % 7); ++line)
            text += "alpha " + std::to_string(line) + (i % 2 ? "\n" : "\r\n");
        originals[dir / ("t/" + std::to_string(i) + ".txt")] = text;
    }
    const std::string list = Project(dir / "t/*.txt", "alpha", "omega");
    // How long a whole run takes here, to kill within it.
    for (const auto& [path, text] : originals)
        dir.Write(path.substr(dir.path().size() + 1), text);
    const auto start = std::chrono::steady_clock::now();
    Run({list});
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        std::filesystem::remove_all(dir / "state");
        for (const auto& [path, text] : originals)
            test::WriteBytes(path, text);
        const auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
        const pid_t child = Start({list});
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        Wait(child);
        const Outcome o = Run({"--undo"});
        for (const auto& [path, text] : originals)
            ASSERT_EQ(ReadBytes(path), text) << path << " after a kill at " << delay.count() << " us of "
                                             << whole.count() << "\n" << o.out << o.err;
    }
}

// A manifest with one bad field in one record: undo takes back what the
// intact records prove, names the record it cannot use and why, and exits
// 1; --runs lists the run as damaged. A kept name outside the run's own
// store is never read.
TEST_F(JournalRunTest, ADamagedRecordIsNamedAndTheIntactOnesAreUndone)
{
    const std::string decoy = dir.Write("decoy", "DECOY");  // what an undo must never take
    const std::string keepB = "keep\t1\t";  // the record of b
    const struct {
        const char* what;
        std::string record;  // how the line begins
        std::size_t field;
        std::string value;
        bool bLeft;  // b keeps what the run wrote
    } cases[] = {
        {"huge size", keepB, 2, "99999999999999999999999", true},
        {"negative size", keepB, 2, "-5", true},
        {"huge new size", keepB, 3, "18446744073709551616", true},
        {"bad hash", keepB, 4, "xyz", true},
        {"start past the size", keepB, 5, "9", true},
        {"start inside a plain original", keepB, 5, "2", true},
        {"NUL in the target", keepB, 7, std::string("/t\0b", 4), true},
        {"empty kept name", keepB, 6, "", true},
        {"kept name leaves the run", keepB, 6, "../../../decoy", true},
        {"kept name elsewhere", keepB, 6, decoy, true},
        {"kept name of another record", keepB, 6, "0", true},
        {"record number no number", keepB, 1, "b", true},
        {"bad directory device", keepB, 8, "x", true},
        {"NUL in the directory device", keepB, 8, std::string("65024\0junk", 10), true},
        {"bad file inode", keepB, 11, "-1", true},
        {"bad count of links", keepB, 12, "", true},
        {"bad kept device", keepB, 13, "0x12", true},
        {"bad time", "time\t", 1, "-1", false},
        {"ok of no file", "ok\t0", 1, "77", false},
        {"bad total", "end\t", 1, "x", false},
        {"unknown record", "end\t", 0, "ende", false},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> files = RunOverThreeFiles();
        SetField(1, c.record, c.field, c.value);
        const Outcome o = Run({"--undo"});
        EXPECT_EQ(o.code, 1) << c.what;
        EXPECT_NE(o.err.find("Lauf 1, Zeile "), std::string::npos) << c.what << ": " << o.err;
        EXPECT_EQ(ReadBytes(files[0]), "alpha") << c.what;
        EXPECT_EQ(ReadBytes(files[1]), c.bLeft ? "beta\r\n" : "alpha") << c.what;
        EXPECT_EQ(ReadBytes(files[2]), "alpha") << c.what;
        const Outcome listed = Run({"--runs"});
        EXPECT_EQ(listed.code, 1) << c.what;
        EXPECT_NE(listed.out.find("beschädigt"), std::string::npos) << c.what << ": " << listed.out;
    }
    // A store the run did not make: its kept names are not read either.
    const std::vector<std::string> files = RunOverThreeFiles();
    std::string text = ReadBytes(Manifest(1));
    text.insert(text.find("keep\t"), "store\t" + (dir / "t") + "\n");
    test::WriteBytes(Manifest(1), text);
    SetField(1, "keep\t1\t", 6, decoy);
    EXPECT_EQ(Run({"--undo"}).code, 1);
    EXPECT_EQ(ReadBytes(files[1]), "beta\r\n");
    EXPECT_EQ(ReadBytes(files[0]), "alpha");
    // Nor one named as the run names its stores, in a directory that is no
    // file system's top.
    RunOverThreeFiles();
    const std::string forged = dir.MakeDir("elsewhere/.wandlo-runs/1-abcdef");
    dir.Write("elsewhere/.wandlo-runs/1-abcdef/1", "DECOY");
    text = ReadBytes(Manifest(1));
    text.insert(text.find("keep\t"), "store\t" + forged + "\n");
    test::WriteBytes(Manifest(1), text);
    SetField(1, "keep\t1\t", 6, forged + "/1");
    EXPECT_EQ(Run({"--undo"}).code, 1);
    EXPECT_EQ(ReadBytes(files[1]), "beta\r\n");
    EXPECT_EQ(ReadBytes(files[0]), "alpha");
}

// A plain --undo stops at the newest run when its manifest is damaged: it
// names the damage and exits 1, and takes back no older run instead.
TEST_F(JournalRunTest, APlainUndoStopsAtADamagedNewestRun)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string b = dir.Write("t/b.txt", "beta");
    ASSERT_EQ(Run({Project(a, "alpha", "beta")}).code, 0);
    ASSERT_EQ(Run({Project(b, "beta", "gamma")}).code, 0);
    SetField(2, "keep\t0\t", 1, "X0");  // run 2's only record
    const Outcome o = Run({"--undo"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.err.find("Lauf 2, Zeile "), std::string::npos) << o.err;
    EXPECT_EQ(ReadBytes(a), "beta\r\n");
    EXPECT_EQ(ReadBytes(b), "gamma\r\n");
}

// Fields after those a keep record is known to have, as a later version
// may add them, are passed over: the run undoes as if they were not there.
TEST_F(JournalRunTest, FieldsALaterVersionAddsToAKeepRecordArePassedOver)
{
    const std::vector<std::string> files = RunOverThreeFiles();
    std::string text = ReadBytes(Manifest(1));
    for (std::size_t at = text.find("\nkeep\t"); at != std::string::npos; at = text.find("\nkeep\t", at + 1))
        text.insert(text.find('\n', at + 1), "\t7\tlater");
    test::WriteBytes(Manifest(1), text);
    EXPECT_EQ(Run({"--runs"}).code, 0);
    const Outcome o = Run({"--undo"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    for (const std::string& file : files)
        EXPECT_EQ(ReadBytes(file), "alpha");
}

// A manifest that cannot be read at all leaves its run listed as damaged;
// no undo guesses what it did.
TEST_F(JournalRunTest, ARunWhoseManifestCannotBeReadIsListedAsDamaged)
{
    const struct {
        const char* what;
        std::function<void(const std::string& manifest)> spoil;
    } cases[] = {
        {"missing", [](const std::string& m) { ::unlink(m.c_str()); }},
        {"a directory", [](const std::string& m) { ::unlink(m.c_str()); ::mkdir(m.c_str(), 0700); }},
        {"a link", [&](const std::string& m) {
             const std::string other = dir.Write("other-manifest", ReadBytes(m));
             ::unlink(m.c_str());
             EXPECT_EQ(::symlink(other.c_str(), m.c_str()), 0);
         }},
        {"garbage", [](const std::string& m) { test::WriteBytes(m, "\x7f" "ELF garbage\n"); }},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> files = RunOverThreeFiles();
        c.spoil(Manifest(1));
        const Outcome listed = Run({"--runs"});
        EXPECT_EQ(listed.code, 1) << c.what;
        EXPECT_NE(listed.out.find("    1 "), std::string::npos) << c.what << ": " << listed.out;
        EXPECT_NE(listed.out.find("beschädigt"), std::string::npos) << c.what << ": " << listed.out;
        EXPECT_NE(listed.err.find(Manifest(1)), std::string::npos) << c.what << ": " << listed.err;
        for (const char* undo : {"--undo", "--undo=1"}) {
            const Outcome o = Run({undo});
            EXPECT_EQ(o.code, 1) << c.what << " " << undo;
            EXPECT_NE(o.err.find(Manifest(1)), std::string::npos) << c.what << " " << undo << ": " << o.err;
        }
        for (const std::string& file : files)
            EXPECT_EQ(ReadBytes(file), "beta\r\n") << c.what;
    }
}

// A plain --undo takes the newest run that replaced files, and names it
// first: not a run that was refused before it replaced anything, nor one
// killed before its first replacement.
TEST_F(JournalRunTest, APlainUndoPassesOverRunsThatReplacedNothing)
{
    const std::vector<std::string> files = RunOverThreeFiles();
    const std::string header = "wandlo-runs\t1\ntime\t1700000000\nproject\t(ohne Projekt)\n";
    dir.Write("state/wandlo/runs/2/manifest", header + "end\t0\t0\t60\n");  // refused
    dir.Write("state/wandlo/runs/3/manifest", header);                      // killed before its first file
    dir.Write("state/wandlo/runs/4/manifest", header + "keep\t0\t5\t6\t0123456789abcdef\t0\t0\t" + files[0] +
                                                  "\ndrop\t0\nend\t1\t0\t60\n");  // its one file failed
    const Outcome o = Run({"--undo"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.rfind("Lauf 1 vom ", 0), 0u) << o.out;
    for (const std::string& file : files)
        EXPECT_EQ(ReadBytes(file), "alpha");
}

}  // namespace
}  // namespace wandlo
