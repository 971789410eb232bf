/*
 * Exercises substitution runs from end to end: files and links are laid out in a temporary
 * directory, entries or masks naming them go through a run, and then the bytes on disk, the total
 * and the recorded calls are compared with fixed expectations. The RunTest fixture holds the
 * directory, the call log, and the pairs and hooks that write to that log; its helpers either
 * expand one entry alone or do a run and turn an exception into its message. LinkTreeTest adds a
 * small tree of symbolic links. The tests near the end build their own state so that the same
 * input can go through several kinds of run.
 */
#include "engine/base/Failure.h"
#include "engine/text/LineModel.h"
#include "engine/base/CodePage.h"
#include "engine/run/OrderedCommitter.h"
#include "engine/run/Substitution.h"
#include "support/OneThreadRun.h"
#include "support/RecordingHooks.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::CallLog;
using test::ReadBytes;
using test::RecordingHooks;
using test::RecordingPairs;
using test::TempDir;

// GoogleTest builds a new fixture object for each test, so no test sees the files, log entries or
// cancel flag of another. Within one test the log keeps growing over several runs.
class RunTest : public ::testing::Test {
protected:
    std::vector<std::string> Expand(const std::string& entry)
    {
        std::vector<std::string> paths;
        // Returning false lets the expansion go on to the next match, so a mask yields its full
        // list of paths and not just the first one.
        ExpandEntry(entry, [&](const std::string& path) {
            paths.push_back(path);
            return false;
        });
        return paths;
    }

    // Runs the list with pairs a->b; the message of a failure, or "".
    std::string Run(std::vector<std::string> entries, std::uint32_t& total, const RunSettings& settings = {})
    {
        EntryList list(std::move(entries));
        try {
            // When the run throws, the assignment does not happen and cancelled keeps its earlier
            // value. total is passed by reference, so the count reached before the failure can
            // still be checked by the caller.
            cancelled = RunSubstitution(list, pairs, hooks, total, settings);
        } catch (...) {
            return MessageOf(std::current_exception());
        }
        return "";
    }

    TempDir dir;
    // Must stay declared before pairs and hooks: members are initialized in declaration order, and
    // both are handed the log on construction.
    CallLog log;
    RecordingPairs pairs{log, {"a"}, {"b"}};
    RecordingHooks hooks{log};
    bool cancelled = false;
};

TEST_F(RunTest, ExpandsMasksToRegularFilesInNameOrder)
{
    dir.Write("b.txt", "");
    dir.Write("a.txt", "");
    dir.Write("c.log", "");
    dir.Write(".hidden.txt", "");
    dir.Write(".wandlo-Ab12cd", "");  // left over by a killed run
    dir.MakeDir("sub.txt");
    ::mkfifo((dir / "fifo.txt").c_str(), 0644);
    const std::string d = dir.path() + "/";
    // Unlike in a shell, a leading dot is matched by the star. The hidden file comes first because
    // '.' sorts before the letters. The directory and the FIFO also fit the mask but are not
    // regular files.
    EXPECT_EQ(Expand(d + "*.txt"), (std::vector<std::string>{d + ".hidden.txt", d + "a.txt", d + "b.txt"}));
    // The four are .hidden.txt, a.txt, b.txt and c.log. The leftover .wandlo-Ab12cd has a dot too,
    // but a mask does not yield it.
    EXPECT_EQ(Expand(d + "*.*").size(), 4u);
    EXPECT_EQ(Expand(d + ".wandlo-*").size(), 0u);
    EXPECT_EQ(Expand(d + ".wandlo-Ab12cd"), std::vector<std::string>{d + ".wandlo-Ab12cd"});  // named, it is the user's
    // A question mark stands for exactly one character, so .hidden.txt drops out here although the
    // star found it.
    EXPECT_EQ(Expand(d + "?.txt"), (std::vector<std::string>{d + "a.txt", d + "b.txt"}));
    EXPECT_EQ(Expand(d + "a.txt"), (std::vector<std::string>{d + "a.txt"}));
    EXPECT_TRUE(Expand(d + "A.txt").empty());  // names are case-sensitive here
    EXPECT_TRUE(Expand(d + "missing.txt").empty());
    EXPECT_TRUE(Expand(d + "sub.txt").empty());
    EXPECT_TRUE(Expand(d + "nodir/*.txt").empty());
    // An entry that ends in a slash has no name part and yields nothing, not the contents of the
    // directory.
    EXPECT_TRUE(Expand(d).empty());
}

// Links met through a mask are passed over, whatever they point to; a link
// named exactly is followed, its target gets the new text.
class LinkTreeTest : public RunTest {
protected:
    void SetUp() override
    {
        inside = dir.Write("tree/inside.txt", "a");
        outside = dir.Write("outside.txt", "a");
        dir.MakeDir("tree/sub");
        // Only the first element spells out std::pair; the element type of the list is deduced
        // from it, and the other braces convert to it. The targets are relative, so the system
        // resolves them from tree/, where the links lie, and not from the working directory.
        for (auto [target, name] : {std::pair{"inside.txt", "to-inside.txt"}, {"../outside.txt", "to-outside.txt"},
                                    {"missing.txt", "dangling.txt"}, {"sub", "to-sub.txt"}})
            ASSERT_EQ(::symlink(target, (dir / "tree/" + name).c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), (dir / "tree/absolute.txt").c_str()), 0);
    }

    std::string Target(const std::string& link) const
    {
        char buffer[256] = {};
        // readlink writes no terminating NUL. The zeroed buffer and the one byte held back supply
        // it. A path that is missing or is not a link gives -1 and so an empty string.
        return ::readlink((dir / link).c_str(), buffer, sizeof buffer - 1) > 0 ? buffer : "";
    }

    // The new text contains the old one twice, so each further pass over a file shows in its bytes
    // and in the total: a becomes aa with 1 substitution, then aaaa with 2 more.
    RecordingPairs grow{log, {"a"}, {"aa"}};
    std::string inside, outside;
};

TEST_F(LinkTreeTest, AMaskPassesOverEveryLinkAndNamesIt)
{
    // Both masks match inside.txt and the five links; the second also matches the directory sub.
    // The passes over inside.txt make 1 + 2 = 3 substitutions, which is the total expected below.
    EntryList list({dir / "tree/*.txt", dir / "tree/*"});
    std::uint32_t total = 0;
    RunSubstitution(list, grow, hooks, total);
    EXPECT_EQ(ReadBytes(inside), "aaaa\r\n");  // once per entry, never through a link
    EXPECT_EQ(ReadBytes(outside), "a");
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(log.Only("file:"),
              (std::vector<std::string>{"file:" + inside, "file:" + inside}));
    const std::vector<std::string> links = {dir / "tree/absolute.txt", dir / "tree/dangling.txt",
                                            dir / "tree/to-inside.txt", dir / "tree/to-outside.txt",
                                            dir / "tree/to-sub.txt"};
    std::vector<std::string> twice = links;
    // Links are reported in name order within an entry and again for the next entry; nothing
    // removes duplicates across entries.
    twice.insert(twice.end(), links.begin(), links.end());
    EXPECT_EQ(hooks.linksSkipped, twice);
    EXPECT_EQ(Target("tree/to-inside.txt"), "inside.txt");
    EXPECT_EQ(Target("tree/to-outside.txt"), "../outside.txt");
    EXPECT_EQ(Target("tree/dangling.txt"), "missing.txt");
    EXPECT_EQ(Target("tree/to-sub.txt"), "sub");
    // The exact listing also proves that the run left no temporary file behind and replaced no
    // link by a regular file.
    EXPECT_EQ(dir.Names("tree"), (std::vector<std::string>{"absolute.txt", "dangling.txt", "inside.txt", "sub",
                                                           "to-inside.txt", "to-outside.txt", "to-sub.txt"}));
}

TEST_F(LinkTreeTest, AnEntryNamingALinkSubstitutesItsTarget)
{
    // The dangling link is named exactly but leads to no file. It is passed over without a
    // failure, and it does not count as a skipped link either, since linksSkipped stays empty.
    EntryList list({dir / "tree/to-outside.txt", dir / "tree/to-inside.txt", dir / "tree/dangling.txt"});
    std::uint32_t total = 0;
    RunSubstitution(list, grow, hooks, total);
    EXPECT_EQ(ReadBytes(outside), "aa\r\n");
    EXPECT_EQ(ReadBytes(inside), "aa\r\n");
    EXPECT_EQ(Target("tree/to-outside.txt"), "../outside.txt");
    EXPECT_EQ(total, 2u);
    EXPECT_TRUE(hooks.linksSkipped.empty());
}

TEST_F(RunTest, EntryWithoutDirectoryPartIsRelativeToTheWorkingDirectory)
{
    dir.Write("w.txt", "a");
    // With a null buffer and size 0, glibc allocates the result itself, hence the free at the end.
    char* old = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(Expand("*.txt"), std::vector<std::string>{"w.txt"});
    // The working directory belongs to the whole process, so it has to be put back before later
    // tests run and before the temporary directory goes away.
    ASSERT_EQ(::chdir(old), 0);
    std::free(old);
}

TEST_F(RunTest, SubstitutesEveryFileAndAddsUpTheTotal)
{
    const std::string one = dir.Write("one.txt", "a\na");
    const std::string two = dir.Write("two.txt", "aaa");
    const std::string none = dir.Write("none.txt", "x\ny");
    const std::string empty = dir.Write("empty.txt", "");
    // Starts at a value other than zero to show that the run resets the total itself: the result
    // is 2 + 3 = 5, not 104.
    std::uint32_t total = 99;
    // The mask t*.txt finds two.txt alone, and the mask without a match is no failure.
    EXPECT_EQ(Run({one, dir / "t*.txt", none, empty, dir / "nomatch*"}, total), "");
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(ReadBytes(one), "b\r\nb\r\n");
    EXPECT_EQ(ReadBytes(two), "bbb\r\n");
    EXPECT_EQ(ReadBytes(none), "x\r\ny\r\n");  // written back, line ends made CR LF
    // An empty file has no line, so no line end is added, while a last line without one, as in
    // one.txt, gets CR LF.
    EXPECT_EQ(ReadBytes(empty), "");
    EXPECT_EQ(log.Only("file:"), (std::vector<std::string>{"file:" + one, "file:" + two, "file:" + none,
                                                             "file:" + empty}));
    // The reset to zero is announced to the hooks before the first substitution is counted.
    EXPECT_EQ(log.Only("total").front(), "total0");
}

TEST_F(RunTest, ADryRunCountsEverythingAndWritesNothing)
{
    const std::string one = dir.Write("one.txt", "a\na");
    const std::string none = dir.Write("none.txt", "x\ny");
    std::uint32_t total = 0;
    RunSettings dryRun;
    dryRun.writeFiles = false;
    EXPECT_EQ(Run({one, none}, total, dryRun), "");
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(ReadBytes(one), "a\na");
    EXPECT_EQ(ReadBytes(none), "x\ny");
    EXPECT_EQ(log.Only("file:"), (std::vector<std::string>{"file:" + one, "file:" + none}));
}

// A dry run writes nothing, yet counts what the run that writes would: a
// file reached again, by its name, a hard link or a symbolic link named
// exactly, is counted on the result of its earlier passes.
TEST_F(RunTest, ADryRunCountsAFileReachedAgainAsTheRunThatWritesWould)
{
    const struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> entries;  // "f" is the file, "h" a hard link, "s" a symbolic link
        bool keepLineEnds;
    } cases[] = {
        {"the same name twice", "a\n", {"f", "f"}, false},
        {"a hard link", "a a\n", {"f", "h"}, false},
        {"a symbolic link", "xa\r\na", {"s", "f", "s"}, false},
        {"own line ends", "a\na\n", {"f", "f"}, true},
        {"no match", "x\n", {"f", "f"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries;
        for (const std::string& e : c.entries)
            entries.push_back(dir / e);
        RunSettings settings;
        settings.keepLineEnds = c.keepLineEnds;
        // With b nothing is left to match on a second pass; with aa there is more each time. For
        // the same name twice that gives 1 and 1 + 2 = 3; for the symbolic link case, reached
        // three times, 2 and 2 + 4 + 8 = 14. A dry run that read the unchanged file again would
        // count too much for b and too little for aa.
        for (const char* pair : {"b", "aa"}) {
            RecordingPairs grow{log, {"a"}, {pair}};
            std::uint32_t dryTotal = 0, total = 0;
            // Sets up the same starting state for the dry and the writing run. The old links go
            // first because link and symlink fail when the name exists; on the first call there is
            // nothing to unlink and that result is ignored. ASSERT needs a function returning void
            // and leaves only this lambda.
            const auto run = [&](bool write, std::uint32_t& into) {
                ::unlink((dir / "h").c_str());
                ::unlink((dir / "s").c_str());
                const std::string file = dir.Write("f", c.bytes);
                ASSERT_EQ(::link(file.c_str(), (dir / "h").c_str()), 0);
                ASSERT_EQ(::symlink("f", (dir / "s").c_str()), 0);
                settings.writeFiles = write;
                EntryList list(entries);
                RunSubstitution(list, grow, hooks, into, settings);
            };
            run(false, dryTotal);
            EXPECT_EQ(ReadBytes(dir / "f"), c.bytes) << c.what;
            run(true, total);
            EXPECT_EQ(dryTotal, total) << c.what << ", a to " << pair;
        }
    }
}

TEST_F(RunTest, KeepingLineEndsChangesOnlyTheMatchesAndOnlyInFilesThatMatch)
{
    // CR, LF and CR LF each count as one line end and may be mixed in one file. A last line
    // without a line end stays without one, unlike in the mode that rewrites them as CR LF.
    struct Case {
        const char* bytes;
        const char* after;
    } const cases[] = {
        {"a\nxa\n", "b\nxb\n"},
        {"a\r\nx\r\na", "b\r\nx\r\nb"},
        {"a\ra\r", "b\rb\r"},
        {"a\r\na\na\r\n\n", "b\r\nb\nb\r\n\n"},
        {"x\n\r\n\ra", "x\n\r\n\rb"},
    };
    RunSettings keep;
    keep.keepLineEnds = true;
    for (const Case& c : cases) {
        const std::string file = dir.Write("f.txt", c.bytes);
        std::uint32_t total = 0;
        EXPECT_EQ(Run({file}, total, keep), "");
        EXPECT_EQ(ReadBytes(file), c.after) << c.bytes;
    }

    // Untouched: same bytes, same inode, same time of last change.
    const std::string none = dir.Write("none.txt", "x\ny");
    // The time lies far back, so a rewrite would move it to the present and comparing whole
    // seconds is enough to notice.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, none.c_str(), past, 0), 0);
    struct stat before {};
    ::stat(none.c_str(), &before);
    std::uint32_t total = 0;
    EXPECT_EQ(Run({none}, total, keep), "");
    struct stat after {};
    ::stat(none.c_str(), &after);
    EXPECT_EQ(ReadBytes(none), "x\ny");
    // The inode would differ if the file had been replaced by a new one under the same name, even
    // with equal bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(log.Only("file:").back(), "file:" + none);
}

// On random files and pairs both modes make the same matches: the same total,
// and the same text once line ends are set aside.
TEST_F(RunTest, KeepingLineEndsMatchesLikeTheDesignedModeOnRandomFiles)
{
    // The fixed seed draws the same files and pairs in each run of the test, so a failing round
    // can be repeated.
    std::mt19937 random(15);
    // Characters are drawn byte by byte, so the two-byte sequences often come apart and many files
    // hold bytes that are not valid UTF-8. CR and LF also meet by chance in either order.
    const std::string letters = "aAbB\xC3\xA4\xC3\x84\r\n ";
    // The length is at least 1, so neither a file nor an old or new text is empty.
    auto Draw = [&](std::size_t maxLength, const std::string& from) {
        std::string s(std::uniform_int_distribution<std::size_t>(1, maxLength)(random), ' ');
        for (char& c : s)
            c = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> olds, news;
        for (int i = 0; i < 3; ++i) {
            olds.push_back(Draw(3, "aAbB \xC3\xA4"));
            // New texts are never empty and hold no line end. No line can therefore be emptied,
            // and the refusal that KeepLineEndsTest checks does not come up here.
            news.push_back(Draw(3, "aAbBx"));
        }
        const std::string bytes = Draw(60, letters);
        const std::string designed = dir.Write("designed.txt", bytes);
        const std::string own = dir.Write("own.txt", bytes);
        RecordingPairs randomPairs{log, olds, news};
        // Even rounds respect case and odd rounds ignore it; both modes of a round share the
        // setting.
        hooks.caseSensitive = round % 2 == 0;
        std::uint32_t designedTotal = 0, ownTotal = 0;
        EntryList designedList({designed}), ownList({own});
        RunSubstitution(designedList, randomPairs, hooks, designedTotal);
        RunSettings keep;
        keep.keepLineEnds = true;
        RunSubstitution(ownList, randomPairs, hooks, ownTotal, keep);
        ASSERT_EQ(ownTotal, designedTotal) << bytes;
        // WorkingText brings the kept line ends to the form that the other mode writes to disk, so
        // the two texts can be compared directly.
        ASSERT_EQ(WorkingText(ReadBytes(own)), ReadBytes(designed)) << bytes;
    }
}

TEST_F(RunTest, WithoutEntriesOrPairsNothingHappens)
{
    const std::string f = dir.Write("f.txt", "a\n");
    RecordingPairs none(log, {}, {});
    EntryList list({f});
    std::uint32_t total = 0;
    // False means not cancelled. With no pairs the file is not even opened for new line ends: its
    // LF stays, and neither a file nor a total is announced.
    EXPECT_FALSE(RunSubstitution(list, none, hooks, total));
    EntryList empty({});
    EXPECT_FALSE(RunSubstitution(empty, pairs, hooks, total));
    EXPECT_EQ(ReadBytes(f), "a\n");
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(log.Only("file:").empty());
    EXPECT_TRUE(log.Only("total").empty());
}

TEST_F(RunTest, AFileNamedTwiceIsSubstitutedTwice)
{
    const std::string f = dir.Write("f.txt", "a");
    RecordingPairs grow(log, {"a"}, {"aa"});
    // The first entry makes 1 substitution and leaves aa; the mask then finds the same file and
    // makes 2 more.
    EntryList list({f, dir / "*.txt"});
    std::uint32_t total = 0;
    RunSubstitution(list, grow, hooks, total);
    EXPECT_EQ(ReadBytes(f), "aaaa\r\n");
    EXPECT_EQ(total, 3u);
}

TEST_F(RunTest, CancelInTheSecondOfThreeFiles)
{
    const std::string f1 = dir.Write("1.txt", "aa");
    const std::string f2 = dir.Write("2.txt", "aaaa");
    const std::string f3 = dir.Write("3.txt", "aa");
    // The third call falls on the third substitution: two belong to 1.txt, the next is the first
    // one in 2.txt. That gives a total of 3 and leaves three letters of 2.txt unchanged.
    hooks.onPump = [&](int n) {
        if (n == 3)
            hooks.cancelFlag = 1;
    };
    std::uint32_t total = 0;
    EXPECT_EQ(Run({dir / "*.txt"}, total), "");
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(ReadBytes(f1), "bb\r\n");
    // The file in work at the moment of the cancel is still written, with the substitutions made
    // so far; the file after it is not touched.
    EXPECT_EQ(ReadBytes(f2), "baaa\r\n");
    EXPECT_EQ(ReadBytes(f3), "aa");
    // The run takes the cancel back itself, once, so that it does not carry over into a following
    // run.
    EXPECT_EQ(hooks.cancelFlag, 0);
    EXPECT_EQ(log.Only("clear").size(), 1u);
}

TEST_F(RunTest, APendingCancelStopsAfterTheFirstSubstitutionOrFile)
{
    const std::string f1 = dir.Write("1.txt", "x");
    const std::string f2 = dir.Write("2.txt", "aa");
    hooks.cancelFlag = 1;
    std::uint32_t total = 0;
    EXPECT_EQ(Run({f2, f1}, total), "");
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ReadBytes(f2), "ba\r\n");
    EXPECT_EQ(ReadBytes(f1), "x");

    // Has to be set again because the run above cleared it. This time the first file has no match,
    // so the run stops at the end of that file: x is written back with CR LF and the total is 0.
    hooks.cancelFlag = 1;
    EXPECT_EQ(Run({f1, f2}, total), "");
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ReadBytes(f1), "x\r\n");
    EXPECT_EQ(ReadBytes(f2), "ba\r\n");
    EXPECT_EQ(total, 0u);
}

TEST_F(RunTest, AFileWithANulByteIsLeftExactlyAsItWas)
{
    // The explicit length is needed, since a string built from the bare literal would end at the
    // first NUL.
    const std::string bin = dir.Write("bin.txt", std::string("a\0a\n", 4));
    const std::string text = dir.Write("text.txt", "a");
    std::uint32_t total = 0;
    EXPECT_EQ(Run({bin, text}, total), "");
    EXPECT_EQ(ReadBytes(bin), std::string("a\0a\n", 4));
    EXPECT_EQ(hooks.skipped, std::vector<std::string>{bin});
    EXPECT_EQ(ReadBytes(text), "b\r\n");
    EXPECT_EQ(total, 1u);
}

TEST_F(RunTest, FifosSocketsAndDevicesInAMaskArePassedOver)
{
    ::mkfifo((dir / "fifo").c_str(), 0644);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket";
    // snprintf cuts the path to the size of sun_path and always terminates it. Binding the socket
    // is what creates its name in the directory.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::symlink("/dev/null", (dir / "null").c_str());
    const std::string f = dir.Write("z", "a");
    std::uint32_t total = 0;
    // /dev/null is met twice, through the link in the mask and as an entry of its own. Neither is
    // a failure, and the regular file z is still reached.
    EXPECT_EQ(Run({dir / "*", "/dev/null"}, total), "");
    ::close(sock);
    EXPECT_EQ(log.Only("file:"), std::vector<std::string>{"file:" + f});
    EXPECT_EQ(total, 1u);
}

TEST_F(RunTest, LinkCyclesInAMaskArePassedOver)
{
    ::symlink("c2", (dir / "c1").c_str());
    ::symlink("c1", (dir / "c2").c_str());
    const std::string f = dir.Write("f", "a");
    std::uint32_t total = 0;
    // c1 and c2 point at each other, so resolving either one ends in an error. Even the entry that
    // names c1 exactly is passed over in silence.
    EXPECT_EQ(Run({dir / "*", dir / "c1"}, total), "");
    EXPECT_EQ(log.Only("file:"), std::vector<std::string>{"file:" + f});
}

TEST_F(RunTest, ByteOrderMarksPassThroughAndUtf16IsLeftAlone)
{
    // The literal is split because a hex escape takes in as many hex digits as follow, and the
    // letter a is one. The mark stays in front, and the a right behind it is still found.
    const std::string bom = dir.Write("bom.txt", "\xEF\xBB\xBF" "a\nx");
    const std::string utf16 = dir.Write("utf16.txt", std::string("\xFF\xFE" "a\0\n\0", 6));
    std::uint32_t total = 0;
    EXPECT_EQ(Run({bom, utf16}, total), "");
    EXPECT_EQ(ReadBytes(bom), "\xEF\xBB\xBF" "b\r\nx\r\n");
    EXPECT_EQ(ReadBytes(utf16), std::string("\xFF\xFE" "a\0\n\0", 6));
    EXPECT_EQ(hooks.skipped, std::vector<std::string>{utf16});
}

TEST_F(RunTest, AReadOnlyFileInTheMiddleEndsTheRun)
{
    const std::string f1 = dir.Write("1.txt", "a");
    const std::string f2 = dir.Write("2.txt", "aa");
    const std::string f3 = dir.Write("3.txt", "a");
    ::chmod(f2.c_str(), 0444);
    std::uint32_t total = 0;
    // A file that cannot be written ends the run with an exception, so 3.txt is never reached,
    // while 1.txt keeps its new text.
    EXPECT_EQ(Run({dir / "*.txt"}, total), "Datei " + f2 + " kann nicht erstellt werden");
    EXPECT_EQ(ReadBytes(f1), "b\r\n");
    EXPECT_EQ(ReadBytes(f2), "aa");
    EXPECT_EQ(ReadBytes(f3), "a");
    EXPECT_EQ(total, 3u);  // includes the substitutions made in memory for the failed file
    // No temporary file remains after the failed write.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"1.txt", "2.txt", "3.txt"}));
}

TEST_F(RunTest, AFileThatVanishesBeforeItIsOpenedEndsTheRun)
{
    const std::string f1 = dir.Write("1.txt", "a");
    const std::string f2 = dir.Write("2.txt", "a");
    const std::string f3 = dir.Write("3.txt", "a");
    // The hook runs after the mask has found 2.txt but before it is opened. A file lost in between
    // is a failure, whereas an entry that names no file from the start is passed over.
    hooks.onFileStarted = [&](const std::string& path) {
        if (path == f2)
            ::unlink(f2.c_str());
    };
    std::uint32_t total = 0;
    EXPECT_EQ(Run({dir / "*.txt"}, total), "Datei " + f2 + " kann nicht geöffnet werden");
    EXPECT_EQ(ReadBytes(f1), "b\r\n");
    EXPECT_EQ(ReadBytes(f3), "a");
    EXPECT_EQ(total, 1u);
}

TEST_F(RunTest, AnEntryRemovedDuringTheRunGivesTheListIndexMessage)
{
    const std::string f = dir.Write("f.txt", "a");
    // Starts with two entries and drops one on each read. After entry 0 one is left, so the run's
    // request for index 1 fails in CheckListIndex, although it was within the count at the start.
    class ShrinkingList : public FileList {
    public:
        explicit ShrinkingList(std::string f) : entries{f, f} {}
        std::size_t Count() override { return entries.size(); }
        std::string Entry(std::size_t i) override
        {
            CheckListIndex(i, entries.size());
            std::string e = entries[i];
            entries.pop_back();
            return e;
        }
        std::vector<std::string> entries;
    } list(f);
    std::uint32_t total = 0;
    try {
        RunSubstitution(list, pairs, hooks, total);
        FAIL() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "Der Index der Liste überschreitet das Maximum (1)");
        // A message that ends in a closing bracket gets no full stop.
        EXPECT_EQ(WithFullStop(e.what()), e.what());
    }
}

TEST_F(RunTest, SymbolicLinksStayAndHardLinksShareTheNewContent)
{
    const std::string target = dir.Write("target.txt", "a");
    ::symlink("target.txt", (dir / "link.txt").c_str());
    const std::string hard = dir.Write("hard1.txt", "a");
    ASSERT_EQ(::link(hard.c_str(), (dir / "hard2.txt").c_str()), 0);
    std::uint32_t total = 0;
    EXPECT_EQ(Run({dir / "link.txt", hard}, total), "");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(target), "b\r\n");
    EXPECT_EQ(ReadBytes(dir / "hard2.txt"), "b\r\n");
    ASSERT_EQ(::stat(hard.c_str(), &st), 0);
    // Both names still share one inode, so the new text went into the existing file. Replacing it
    // by a renamed copy would have left hard2.txt with the old text and a link count of 1.
    EXPECT_EQ(st.st_nlink, 2u);
}

// Ignoring case, every run lowers by the code page its settings were made
// with, also on its workers, whatever the code page in force is by then:
// "\xC4" and "\xE4" are one letter in Windows-1252 and no text in UTF-8.
TEST(RunCodePageTest, EachRunLowersByItsSettingsCodePage)
{
    using Runner = std::function<void(FileList&, PairSource&, RunHooks&, std::uint32_t&, const RunSettings&)>;
    const struct {
        const char* name;
        Runner run;
    } runs[] = {
        {"one thread",
         [](FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total, const RunSettings& settings) {
             RunSubstitution(list, pairs, hooks, total, settings);
         }},
        {"wandlo-run",
         [](FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total, const RunSettings& settings) {
             RunPipelined(ExpandedList(list), pairs, hooks, total, settings);
         }},
        {"window",
         [](FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total, const RunSettings& settings) {
             // Here RunSubstitution only walks the list and hands each path to the committer
             // through the callback, and the committer does the work on the file. RunAndCommitAll
             // encloses the walk.
             OrderedCommitter committer(hooks, total, settings, WindowRunLimits(),
                                        OrderedCommitter::Commits::OnCommitterThread);
             committer.RunAndCommitAll([&] {
                 return RunSubstitution(list, pairs, hooks, total,
                                        [&](const std::string& path) { committer.SubstituteAndSubmit(path, pairs); });
             });
         }},
    };
    for (const auto& r : runs)
        for (const CodePageId id : {CodePageId::Windows1252, CodePageId::Utf8}) {
            TempDir dir;
            const std::string file = dir.Write("f.txt", "\xC4\r\n");
            SetActiveCodePage(id);
            // The order matters: the settings take up the code page in force when they are built,
            // and the next line switches to the other one. A run that asked for the active code
            // page would get the opposite result.
            RunSettings settings;
            SetActiveCodePage(id == CodePageId::Utf8 ? CodePageId::Windows1252 : CodePageId::Utf8);
            EntryList list({file});
            LinePairs pairs("\xE4", "x");
            CallLog log;
            RecordingHooks hooks{log};
            std::uint32_t total = 0;
            r.run(list, pairs, hooks, total, settings);
            // Under Windows-1252 the two bytes differ only in case, so the pair matches once.
            // Under UTF-8 there is no match, and as the line already ends in CR LF, writing it
            // back gives the same bytes.
            const bool folded = id == CodePageId::Windows1252;
            EXPECT_EQ(total, folded ? 1u : 0u) << r.name;
            EXPECT_EQ(ReadBytes(file), folded ? "x\r\n" : "\xC4\r\n") << r.name;
        }
    // The active code page is shared by the whole process and would otherwise stay as the last
    // round left it.
    SetActiveCodePage(CodePageId::Utf8);
}

// A line that a substitution empties between a lone CR and an LF would turn
// the two line ends into one CR LF, and the file would lose a line: such a
// file is refused and stays as it was, whichever run takes it.
TEST(KeepLineEndsTest, ALineEmptiedBetweenALoneCrAndAnLfIsRefused)
{
    // In the first case, dropping X from a CR X LF b LF would leave a CR LF b LF, two lines
    // instead of three. The accepted cases lack one part of this: the line ends in CR LF, follows
    // an LF, keeps a Y, or has no LF after it.
    const struct {
        const char* bytes;
        const char* after;  // nullptr: refused
    } cases[] = {
        {"a\rX\nb\n", nullptr},
        {"a\rXX\nb", nullptr},
        {"X\rX\n", nullptr},
        {"a\rX\r\nb", "a\r\r\nb"},
        {"a\nX\nb", "a\n\nb"},
        {"a\rYX\nb", "a\rY\nb"},
        {"\rX", "\r"},
    };
    for (const bool pipelined : {false, true})
        for (const auto& c : cases) {
            TempDir dir;
            const std::string file = dir.Write("f.txt", c.bytes);
            EntryList list({file});
            LinePairs pairs("X", "");
            CallLog log;
            RecordingHooks hooks{log};
            std::uint32_t total = 0;
            RunSettings keep;
            keep.keepLineEnds = true;
            std::string failure;
            try {
                if (pipelined)
                    RunPipelined(ExpandedList(list), pairs, hooks, total, keep);
                else
                    RunSubstitution(list, pairs, hooks, total, keep);
            } catch (...) {
                failure = MessageOf(std::current_exception());
            }
            // A failure message must appear exactly for the cases without an expected result.
            EXPECT_EQ(failure.empty(), c.after != nullptr) << c.bytes << ": " << failure;
            EXPECT_EQ(ReadBytes(file), c.after ? c.after : c.bytes) << c.bytes << (pipelined ? ", pipelined" : "");
        }
}

// A full stop is added after a letter or a slash, but not after a closing bracket, a hyphen or
// another full stop, nor to an empty message. Exceptions that carry no text for the user are given
// a fixed one by MessageOf.
TEST(FailureTest, FullStopRule)
{
    EXPECT_EQ(WithFullStop("Datei x kann nicht geöffnet werden"), "Datei x kann nicht geöffnet werden.");
    EXPECT_EQ(WithFullStop("Maximum (3)"), "Maximum (3)");
    EXPECT_EQ(WithFullStop("Ende."), "Ende.");
    EXPECT_EQ(WithFullStop("Ende/"), "Ende/.");
    EXPECT_EQ(WithFullStop("Ende-"), "Ende-");
    EXPECT_EQ(WithFullStop(""), "");
    EXPECT_EQ(MessageOf(std::make_exception_ptr(std::bad_alloc())), "Zu wenig Arbeitsspeicher");
    EXPECT_EQ(MessageOf(std::make_exception_ptr(StreamWriteError())), "Stream-Write-Fehler");
}

}  // namespace
}  // namespace wandlo
