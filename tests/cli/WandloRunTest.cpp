// End-to-end runs of the wandlo-run binary on temporary trees.
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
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
    const Outcome o = RunIn({WANDLO_RUN, "-v", "-p", "x", "y", "t/a.txt", "t/none*", "t", "t/hard.txt", "t/gone.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "Eintrag t/none* trifft keine Datei\nEintrag t trifft keine Datei\n"
                     "Eintrag t/gone.txt trifft keine Datei\n");
    EXPECT_EQ(o.out, "1\tt/a.txt\nerneut erreicht\tt/hard.txt\n0\tt/hard.txt\nErsetzungen gesamt: 1\n");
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
    const std::pair<std::string, std::string> files[] = {
        {"lf.txt", "one\nfoo two\nthree\n"},
        {"crlf.txt", "one\r\nfoo two\r\nthree"},
        {"mixed.txt", "foo\nx\r\nfoo\n"},
        {"ends.txt", "x\ny\n"},
    };
    for (const auto& [name, bytes] : files)
        dir.Write("t/" + name, bytes);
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
        EXPECT_EQ(ReadBytes(dir / ("t/" + name)), bytes) << name;
    const std::string patchFile = dir.Write("preview.diff", preview.out);

    EXPECT_EQ(RunIn({WANDLO_RUN, "--keep-line-ends", "-p", "foo", "bar", "t/*.txt"}).code, 0);
    std::vector<std::string> kept;
    for (const auto& [name, bytes] : files)
        kept.push_back(ReadBytes(dir / ("t/" + name)));
    const std::vector<std::vector<std::string>> tools = {
        {"patch", "-p1", "-s", "-i", patchFile},
        {"git", "apply", "--unsafe-paths", patchFile},
    };
    for (const auto& tool : tools) {
        for (const auto& [name, bytes] : files)
            dir.Write("t/" + name, bytes);
        const Outcome applied = RunIn(tool);
        EXPECT_EQ(applied.code, 0) << tool[0] << applied.out << applied.err;
        for (std::size_t i = 0; i < std::size(files); ++i)
            EXPECT_EQ(ReadBytes(dir / ("t/" + files[i].first)), kept[i]) << tool[0] << " " << files[i].first;
    }
}

TEST_F(WandloRunTest, DiffOfKeepLineEndsHasNoNotes)
{
    dir.Write("t/a.txt", "foo\n");
    dir.Write("t/b.txt", "x");
    const Outcome o = RunIn({WANDLO_RUN, "--diff", "--keep-line-ends", "-p", "foo", "bar", "t/*.txt"});
    EXPECT_EQ(o.out, "--- a/t/a.txt\n+++ b/t/a.txt\n@@ -1,1 +1,1 @@\n-foo\n+bar\nErsetzungen gesamt: 1\n");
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
    const Outcome o = Wait(StartCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", WANDLO_RUN, list},
                                        [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); }));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Datei " + locked + " kann nicht erstellt werden: keine Schreibberechtigung.\n");
    EXPECT_EQ(ReadBytes(open), "b\r\n");  // written in place
    EXPECT_EQ(ReadBytes(locked), "a");
    EXPECT_EQ(dir.Names("t/open"), std::vector<std::string>{"f.txt"});
    EXPECT_TRUE(dir.Names("nobody-state/wandlo").empty());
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
    const std::string state = dir.MakeDir("state");
    const std::string a = dir.Write("t/a.txt", "original");
    ASSERT_EQ(::link(a.c_str(), (dir / "t/b.txt").c_str()), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ActiveFileCalls().write = [n = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
            if (++n == 3) {  // the new bytes, after the kept original
                (void)!::write(fd, data, 3);
                ::kill(::getpid(), SIGKILL);
            }
            return ::write(fd, data, size);
        };
        WriteWholeFile(a, "replaced");
        ::_exit(0);
    }
    ::waitpid(writer, nullptr, 0);
    ASSERT_EQ(ReadBytes(a), "repginal");
    const auto withState = [&] { ::setenv("XDG_STATE_HOME", state.c_str(), 1); };
    const std::string list = Project(dir / "t/none.txt", "x", "y");
    Outcome o = Wait(StartCommand({WANDLO_RUN, list}, withState));
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.err.find("Schreiben unterbrochen: " + a), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("wandlo-run --recover"), std::string::npos) << o.err;
    o = Wait(StartCommand({WANDLO_RUN, "--recover"}, withState));
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "wiederhergestellt: " + a + "\n");
    EXPECT_EQ(ReadBytes(a), "original");
    o = Wait(StartCommand({WANDLO_RUN, "--recover"}, withState));
    EXPECT_EQ(o.out, "Nichts wiederherzustellen.\n");
    EXPECT_TRUE(dir.Names("state/wandlo").empty());
}

}  // namespace
}  // namespace wandlo
