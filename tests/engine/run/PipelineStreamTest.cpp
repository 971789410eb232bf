// A large file written as its pieces are substituted: the same bytes, the
// same cancel and the same safety as the whole text written at once.
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// Hooks of a run that needs no text of a file, so it may stream; `wantsText`
// makes it hold the whole text, as before.
class StreamHooks : public RunHooks {
public:
    bool CaseSensitive() override { return true; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override
    {
        if (!cancelAfter)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!firstAsked_)
            firstAsked_ = now;
        return now - *firstAsked_ > *cancelAfter;
    }
    void ClearCancel() override { cancelAfter.reset(); }

    bool wantsText = false;
    std::optional<std::chrono::milliseconds> cancelAfter;

private:
    std::optional<std::chrono::steady_clock::time_point> firstAsked_;
};

class PipelineStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ActiveFileCalls() = SystemFileCalls(); }
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    // Runs the pairs (by default "ab" -> "xyz") over `path`, in pieces of 64
    // bytes; the failure's message, "" for none.
    std::string Run(const std::string& path, StreamHooks& hooks, std::uint32_t& total, bool journaled = false)
    {
        EntryList list({path});
        LinePairs pairs(oldBox, newBox);
        RunLimits limits;
        limits.pieceBytes = 64;
        try {
            const JournaledRun journal(kNoProject, list, total, journaled);
            RunSettings settings;
            settings.journal = journal.Journal();
            settings.wantsSubstitutedText = hooks.wantsText;
            settings.keepLineEnds = keepLineEnds;
            RunPipelined(ExpandedList(list), pairs, hooks, total, settings, limits);
        } catch (...) {
            return MessageOf(std::current_exception());
        }
        return "";
    }
    std::string Run(const std::string& path, StreamHooks& hooks)
    {
        std::uint32_t total = 0;
        return Run(path, hooks, total);
    }

    // What the whole text written at once makes of `bytes`.
    std::string WholeResult(const std::string& bytes)
    {
        const std::string path = dir.Write("whole/f.txt", bytes);
        StreamHooks hooks;
        hooks.wantsText = true;
        EXPECT_EQ(Run(path, hooks), "");
        return ReadBytes(path);
    }

    static ino_t Inode(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string Text(int lines, const char* lineEnd)
    {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += std::string(random() % 40, 'a') + "ab b" + lineEnd;
        return text;
    }

    // The pairs and the line ends of every run.
    std::string oldBox = "ab\n", newBox = "xyz\n";
    bool keepLineEnds = false;

    std::mt19937 random{20261222};
    TempDir dir;
    test::StateHome state;
};

TEST_F(PipelineStreamTest, ALargeFileWrittenInPiecesHoldsWhatTheWholeTextGives)
{
    const std::string longLine = std::string(1000, 'a') + "b";
    for (const std::string& bytes : {Text(200, "\n"), Text(200, "\r\n"), Text(100, "\n") + Text(100, "\r"),
                                     Text(200, "\n") + "ab", longLine + "\n" + longLine}) {
        const std::string path = dir.Write("stream/f.txt", bytes);
        const ino_t before = Inode(path);
        StreamHooks hooks;
        EXPECT_EQ(Run(path, hooks), "");
        EXPECT_TRUE(ReadBytes(path) == WholeResult(bytes));
        EXPECT_NE(Inode(path), before);  // replaced, not written in place
        EXPECT_EQ(dir.Names("stream"), std::vector<std::string>{"f.txt"});
    }
}

// Several pairs, each making the next one's old line, and files that keep
// their own line ends: the pieces still give what the whole text gives.
TEST_F(PipelineStreamTest, SeveralPairsAndOwnLineEndsInPiecesHoldWhatTheWholeTextGives)
{
    const std::string longLine = std::string(1000, 'a') + "b";
    const std::vector<std::pair<std::string, std::string>> boxes = {
        {"ab\n", "xyz\n"}, {"ab\nz b\nQ\n", "xyz\nQ\nab\n"}, {"AB\nb\n", "b\nBB\n"}};
    for (const auto& [oldLines, newLines] : boxes)
        for (bool ownLineEnds : {false, true})
            for (const std::string& bytes : {Text(200, "\n"), Text(200, "\r\n"), Text(100, "\n") + Text(100, "\r"),
                                             Text(200, "\r\n") + "ab", longLine + "\n" + longLine}) {
                oldBox = oldLines;
                newBox = newLines;
                keepLineEnds = ownLineEnds;
                const std::string path = dir.Write("stream/f.txt", bytes);
                const ino_t before = Inode(path);
                StreamHooks hooks;
                EXPECT_EQ(Run(path, hooks), "");
                const std::string streamed = ReadBytes(path);
                EXPECT_TRUE(streamed == WholeResult(bytes)) << oldLines << ", own line ends " << ownLineEnds;
                EXPECT_EQ(Inode(path) != before, streamed != bytes || !ownLineEnds);
                EXPECT_EQ(dir.Names("stream"), std::vector<std::string>{"f.txt"});
            }
}

// A file that keeps its line ends and in which no pair matched is not
// written; one whose only match is in its last piece gets the pieces
// before it as they were.
TEST_F(PipelineStreamTest, AFileKeepingItsLineEndsIsWrittenOnlyWithAMatch)
{
    keepLineEnds = true;
    oldBox = "ab\nQ\n";
    newBox = "Q\nR\n";
    std::string unmatched = Text(300, "\n");
    for (std::size_t at = 0; (at = unmatched.find("ab", at)) != std::string::npos;)
        unmatched.replace(at, 2, "cd");
    for (const std::string& lastLine : {std::string("no match\r\n"), std::string("Q ab\r")}) {
        const std::string bytes = unmatched + lastLine;
        const std::string path = dir.Write("own/f.txt", bytes);
        const ino_t before = Inode(path);
        StreamHooks hooks;
        std::uint32_t total = 0;
        EXPECT_EQ(Run(path, hooks, total), "");
        EXPECT_EQ(total, lastLine == "Q ab\r" ? 3u : 0u);
        EXPECT_TRUE(ReadBytes(path) == WholeResult(bytes));
        EXPECT_EQ(Inode(path) == before, total == 0);
        EXPECT_EQ(dir.Names("own"), std::vector<std::string>{"f.txt"});
    }
}

// Another program writes to the file while it is read: the pieces read
// again before its first match are not those that were passed over, so
// the file is refused and keeps what the other program wrote.
TEST_F(PipelineStreamTest, AFileChangedWhileItIsReadInPiecesIsRefused)
{
    keepLineEnds = true;
    std::string bytes = Text(300, "\n");
    for (std::size_t at = 0; (at = bytes.find("ab", at)) != std::string::npos;)
        bytes.replace(at, 2, "cd");
    bytes += "ab\n";
    const std::string path = dir.Write("changed/f.txt", bytes);
    ActiveFileCalls().read = [path, n = 0](int fd, void* data, size_t size) mutable -> ssize_t {
        if (++n == 3) {
            const int other = ::open(path.c_str(), O_WRONLY);
            EXPECT_EQ(::pwrite(other, "ab", 2, 0), 2);
            ::close(other);
        }
        return ::read(fd, data, size);
    };
    StreamHooks hooks;
    EXPECT_EQ(Run(path, hooks), MessageOf(std::make_exception_ptr(CannotCreate(path, ESTALE))));
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_TRUE(ReadBytes(path) == "ab" + bytes.substr(2));
    EXPECT_EQ(dir.Names("changed"), std::vector<std::string>{"f.txt"});
}

// Hard-linked, or where the rename is refused, the file is written in place
// with the bytes the pieces made.
TEST_F(PipelineStreamTest, AFileWrittenInPlaceGetsThePiecesBytes)
{
    const std::string bytes = Text(300, "\r\n");
    const std::string want = WholeResult(bytes);
    const std::string linked = dir.Write("link/f.txt", bytes);
    ASSERT_EQ(::link(linked.c_str(), (dir / "link/h.txt").c_str()), 0);
    const std::string refused = dir.Write("refused/f.txt", bytes);
    for (const std::string& path : {linked, refused}) {
        const ino_t before = Inode(path);
        ActiveFileCalls() = SystemFileCalls();
        if (path == refused)
            ActiveFileCalls().renameat = [](int, const char*, int, const char*) { errno = EPERM; return -1; };
        StreamHooks hooks;
        EXPECT_EQ(Run(path, hooks), "") << path;
        EXPECT_TRUE(ReadBytes(path) == want) << path;
        EXPECT_EQ(Inode(path), before) << path;
    }
    EXPECT_TRUE(ReadBytes(dir / "link/h.txt") == want);
    EXPECT_EQ(dir.Names("refused"), std::vector<std::string>{"f.txt"});
}

// A piece that cannot be stored, or a replacement that cannot be synced,
// fails the file: it keeps its bytes and no temporary file is left.
TEST_F(PipelineStreamTest, AFailedPieceLeavesTheFileAsItWas)
{
    const std::string bytes = Text(300, "\n");
    FileCalls failingThirdWrite = SystemFileCalls();
    failingThirdWrite.write = [n = 0](int fd, const void* data, size_t size) mutable -> ssize_t {
        if (++n == 3) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    FileCalls failingSync = SystemFileCalls();
    failingSync.fdatasync = [](int) { errno = EIO; return -1; };
    for (bool ownLineEnds : {false, true})
        for (const char* oldLines : {"ab\n", "ab\nxyz\n"})
            for (const FileCalls& calls : {failingThirdWrite, failingSync}) {
                keepLineEnds = ownLineEnds;
                oldBox = oldLines;
                const std::string path = dir.Write("fail/f.txt", bytes);
                ActiveFileCalls() = calls;
                StreamHooks hooks;
                std::uint32_t total = 0;
                EXPECT_NE(Run(path, hooks, total), "");
                ActiveFileCalls() = SystemFileCalls();
                EXPECT_TRUE(ReadBytes(path) == bytes);
                // Counted as for the whole text's failed write.
                EXPECT_EQ(total, oldBox == "ab\n" ? 300u : 600u);
                EXPECT_EQ(dir.Names("fail"), std::vector<std::string>{"f.txt"});
            }
}

// A line that the pairs empty right after a lone CR would join two line
// ends into one: the file is refused with its name, as the whole text
// is, and keeps its bytes.
TEST_F(PipelineStreamTest, LineEndsThatWouldJoinFailTheFileInPieces)
{
    keepLineEnds = true;
    oldBox = "ab\nxyz\n";
    newBox = "xyz\n\n";
    const std::string bytes = Text(100, "\n") + "b\rab\n" + Text(100, "\n");
    const std::string path = dir.Write("join/f.txt", bytes);
    StreamHooks hooks;
    EXPECT_EQ(Run(path, hooks), MessageOf(std::make_exception_ptr(LineEndsWouldJoin(path))));
    EXPECT_TRUE(ReadBytes(path) == bytes);
    EXPECT_EQ(dir.Names("join"), std::vector<std::string>{"f.txt"});
}

// A cancel in the middle leaves the file finished with the substitutions
// made so far: each line either substituted or as it was, in order.
TEST_F(PipelineStreamTest, ACancelMidFileWritesTheRestUnchanged)
{
    std::string bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += "ab\n";
    const std::string path = dir.Write("cancel/f.txt", bytes);
    StreamHooks hooks;
    hooks.cancelAfter = std::chrono::milliseconds(5);
    std::uint32_t total = 0;
    EXPECT_EQ(Run(path, hooks, total), "");
    // Where the cancel falls depends on the threads' turns on a busy
    // machine; whatever it is, the lines after it stay as they were.
    ASSERT_LE(total, 300000u);
    std::string want;
    for (std::uint32_t i = 0; i < 300000; ++i)
        want += i < total ? "xyz\r\n" : "ab\r\n";
    EXPECT_TRUE(ReadBytes(path) == want);
    EXPECT_EQ(dir.Names("cancel"), std::vector<std::string>{"f.txt"});
}

// With several pairs a cancel takes effect after the file: it is finished
// whole, and the run ends after it.
TEST_F(PipelineStreamTest, ACancelInALargeFileWithSeveralPairsTakesEffectAfterIt)
{
    oldBox = "ab\nxyz\n";
    newBox = "xyz\nQ\n";
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += "ab\n";
    const std::string want = WholeResult(bytes);
    const std::string path = dir.Write("cancel/f.txt", bytes);
    StreamHooks hooks;
    hooks.cancelAfter = std::chrono::milliseconds(0);
    std::uint32_t total = 0;
    EXPECT_EQ(Run(path, hooks, total), "");
    // On a busy machine the cancel may come before a worker takes the file
    // up; then the file is left whole as it was, never partly substituted.
    if (total == 0)
        EXPECT_TRUE(ReadBytes(path) == bytes);
    else {
        EXPECT_EQ(total, 200000u);
        EXPECT_TRUE(ReadBytes(path) == want);
    }
    EXPECT_FALSE(hooks.cancelAfter);  // the run reacted to the cancel
}

// The journal records what a written file holds: its size and the hash of
// its bytes, however they were cut.
TEST_F(PipelineStreamTest, TheJournalRecordsTheBytesWrittenInPieces)
{
    keepLineEnds = true;
    oldBox = "ab\nb b\n";
    newBox = "b\nc\n";
    const std::string path = dir.Write("journal/f.txt", Text(300, "\n"));
    StreamHooks hooks;
    std::uint32_t total = 0;
    ASSERT_EQ(Run(path, hooks, total, true), "");
    std::string warning;
    const std::string runs = DefaultJournalPlace(warning).directory;
    const std::vector<unsigned> numbers = JournalRunNumbers(runs);
    ASSERT_EQ(numbers.size(), 1u);
    const std::optional<JournalRun> run = ReadJournalRun(runs, numbers[0]);
    ASSERT_TRUE(run && run->files.size() == 1);
    const std::string now = ReadBytes(path);
    EXPECT_EQ(run->files[0].newSize, now.size());
    EXPECT_EQ(run->files[0].newHash, ContentHash(now));
    EXPECT_TRUE(run->files[0].replaced);
}

TEST(ContentHasherTest, GivesContentHashHoweverTheBytesAreCut)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        ContentHasher hasher;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(random() % 70, bytes.size() - at);
            hasher.Add(std::string_view(bytes).substr(at, n));
            at += n;
        }
        EXPECT_EQ(hasher.Value(), ContentHash(bytes)) << bytes.size() << " bytes";
        EXPECT_EQ(hasher.Size(), bytes.size());
    }
}

}  // namespace
}  // namespace wandlo
