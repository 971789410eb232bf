// End-to-end runs of the wandlo-run binary on temporary trees.
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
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
    EXPECT_EQ(o.err, "Datei " + ro + " kann nicht erstellt werden.\n");

    ::unlink((dir / "p/run.wto").c_str());
    o = Run({list});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Datei " + (dir / "p/run.wto") + " kann nicht geöffnet werden.\n");

    o = Run({dir / "none.wdl"});
    EXPECT_EQ(o.err, "Datei " + (dir / "none.wdl") + " kann nicht geöffnet werden.\n");
}

TEST_F(WandloRunTest, UsageHelpAndVersion)
{
    EXPECT_EQ(Run({}).code, 2);
    EXPECT_EQ(Run({"a", "b"}).code, 2);
    EXPECT_EQ(Run({"--bogus", "a"}).code, 2);
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Aufruf: wandlo-run"), std::string::npos);
    EXPECT_EQ(Run({"--version"}).out, "wandlo-run 2.0\n");
}

#ifndef WANDLO_SANITIZE
TEST_F(WandloRunTest, MemoryExhaustionIsReportedAndLeavesTheFile)
{
    const std::string big = dir.Write("t/big.txt", std::string(100 << 20, 'a'));
    const std::string list = Project(big, "a", "b");
    const Outcome o = Wait(StartCommand({WANDLO_RUN, list}, [] {
        rlimit limit{160 << 20, 160 << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    }));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Zu wenig Arbeitsspeicher.\n");
    const std::string after = ReadBytes(big);
    EXPECT_TRUE(after.size() == (100u << 20) && after.find('b') == std::string::npos);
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
    const Outcome o =
        Wait(StartCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", WANDLO_RUN,
                           "--no-journal", list}));  // "nobody" has no journal of its own
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Datei " + locked + " kann nicht erstellt werden.\n");
    EXPECT_EQ(ReadBytes(open), "b\r\n");  // written in place
    EXPECT_EQ(ReadBytes(locked), "a");
    EXPECT_EQ(dir.Names("t/open"), std::vector<std::string>{"f.txt"});
}

// Ctrl+C, SIGTERM and SIGHUP: the file in work is finished and written,
// the run stops, and no temporary file is left.
TEST_F(WandloRunTest, StopSignalsFinishTheFileInWorkAndStop)
{
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string first = dir.Write("t/1.txt", "a");
        const std::string big = dir.Write("t/2.txt", std::string(48 << 20, 'a'));
        const std::string last = dir.Write("t/3.txt", "a");
        const std::string list = Project(dir / "t/*.txt", "a", "b");
        const pid_t child = Start({list});
        // Wait until the first file is written and a moment more, so the run
        // is past its check after that file and in the big one (48 million
        // substitutions take far longer than the moment).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ReadBytes(first) == "a" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(child, signo);
        const Outcome o = Wait(child);
        EXPECT_EQ(o.code, 128 + signo) << o.out << o.err;
        EXPECT_EQ(ReadBytes(first), "b\r\n");
        const std::string bigAfter = ReadBytes(big);
        EXPECT_EQ(bigAfter.size(), (48u << 20) + 2);  // whole: substituted up to the stop, then the rest
        EXPECT_EQ(bigAfter.substr(0, 1), "b");
        EXPECT_EQ(ReadBytes(last), "a");
        EXPECT_EQ(dir.Names("t"), (std::vector<std::string>{"1.txt", "2.txt", "3.txt"}));
    }
}

// The journal: every test here keeps it in its own directory.
class JournalRunTest : public WandloRunTest {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1); }
    void TearDown() override { ::unsetenv("WANDLO_JOURNAL_MAX"); }

    // The lines of --runs after its heading, without the time column.
    std::vector<std::string> Runs()
    {
        const Outcome o = Run({"--runs"});
        EXPECT_EQ(o.code, 0);
        std::vector<std::string> lines;
        std::istringstream in(o.out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "  Nr.  Zeit                 Dateien  Ersetzungen  Projekt");
        while (std::getline(in, line))
            lines.push_back(line.substr(0, 5) + line.substr(26));
        return lines;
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
    EXPECT_EQ(o.out, "Lauf 1 rückgängig gemacht: 1 wiederhergestellt, 0 schon wie vorher, 1 geändert, 0 fehlen, "
                     "0 abgelehnt (im Journal als Lauf 2)\n");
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
    EXPECT_EQ(o.out, "wiederhergestellt\t" + a +
                         "\nLauf 2 rückgängig gemacht: 1 wiederhergestellt, 0 schon wie vorher, 0 geändert, 0 fehlen, "
                         "0 abgelehnt (im Journal als Lauf 3)\n");
    EXPECT_EQ(ReadBytes(a), "beta\r\n");

    o = Run({"--undo", "9"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Lauf 9 steht nicht im Journal.\n");
    EXPECT_EQ(Run({"--undo", "x"}).code, 2);
    EXPECT_EQ(Run({"-n", "--undo"}).code, 2);  // an undo cannot be tried out
    EXPECT_EQ(ReadBytes(a), "beta\r\n");
    EXPECT_EQ(Run({"--runs", list}).code, 2);
}

TEST_F(JournalRunTest, RunsThatAreNotJournaled)
{
    const std::string a = dir.Write("t/a.txt", "alpha");
    const std::string list = Project(dir / "t/a.txt", "alpha", "beta");
    EXPECT_EQ(Run({"-n", list}).code, 0);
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

}  // namespace
}  // namespace wandlo
