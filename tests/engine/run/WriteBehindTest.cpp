// The window's run with its writes behind it, against the run that writes
// each file before it loads the next: the same files, totals, events,
// replacements in the same order and failures, and what the caller is
// shown after a failure; the files in work bounded; events let through
// while it waits.
#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/journal/JournalManifest.h"
#include "engine/run/OrderedCommitter.h"
#include "support/OneThreadRun.h"
#include "support/TempDir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the caller is shown, and the events in order by file name; a
// cancel requested at a total; the case option switched at a pump.
// Whether any hook was called on another thread than the caller's.
class ShownHooks : public RunHooks {
public:
    bool CaseSensitive() override
    {
        NoteThread();
        return caseSensitive;
    }
    void FileStarted(const std::string& path) override
    {
        NoteThread();
        shownFile = NameOf(path);
        events.push_back("start " + shownFile);
    }
    void TotalChanged(std::uint32_t total) override
    {
        NoteThread();
        shownTotal = total;
        events.push_back("total " + std::to_string(total));
        if (cancelAtTotal != 0 && total == cancelAtTotal)
            cancel = true;
    }
    void Pump() override
    {
        NoteThread();
        if (++pumps == cancelAtPump)
            cancel = true;
        if (pumps == switchCaseAtPump)
            caseSensitive = !caseSensitive;
    }
    bool CancelRequested() override
    {
        NoteThread();
        return cancel;
    }
    void ClearCancel() override
    {
        NoteThread();
        cancel = false;
        events.push_back("clear");
    }
    std::chrono::steady_clock::time_point NextPump() override
    {
        NoteThread();
        return pumpEvery ? std::chrono::steady_clock::now() + *pumpEvery : RunHooks::NextPump();
    }
    void FileFinished(const std::string&, std::uint32_t) override
    {
        NoteThread();
        pumpsAtFileFinished = pumps;
        if (onFileFinished)
            onFileFinished();
    }

    bool caseSensitive = true;
    std::optional<std::chrono::milliseconds> pumpEvery;  // the pump moments while it waits
    int switchCaseAtPump = 0;
    bool wantsText = true;
    std::uint32_t cancelAtTotal = 0;
    int cancelAtPump = 0;
    bool cancel = false;
    std::string shownFile;
    std::uint32_t shownTotal = 0;
    std::vector<std::string> events;
    int pumps = 0;
    int pumpsAtFileFinished = 0;
    std::function<void()> onFileFinished;
    bool offThread = false;

private:
    void NoteThread()
    {
        if (std::this_thread::get_id() != thread_)
            offThread = true;
    }

    std::thread::id thread_ = std::this_thread::get_id();
};

// The replacements the journal keeps, in order, by file name and new bytes
// (their size and hash, when they were written in pieces); a record given
// up for a file that was not replaced is left out.
class JournalLog : public ReplacementJournal {
public:
    unsigned Keep(const Replacement& file) override
    {
        if (NameOf(file.target) == refuse)
            throw std::runtime_error("journal full");
        const std::uint64_t size = file.newContent ? file.newContent->Size() : file.newBytes.size();
        const std::uint64_t hash = file.newContent ? file.newContent->Value() : ContentHash(file.newBytes);
        records.push_back(NameOf(file.target) + " " + std::to_string(size) + " " + std::to_string(hash));
        streamed += file.newContent != nullptr;
        return static_cast<unsigned>(records.size() - 1);
    }
    void Sync() override {}
    void Replaced(unsigned record) override
    {
        records[record] += " replaced";
        ++replaced;
    }
    void NotReplaced(unsigned record) override { records[record].clear(); }
    std::vector<std::string> Kept() const
    {
        std::vector<std::string> kept;
        for (const std::string& record : records)
            if (!record.empty())
                kept.push_back(record);
        return kept;
    }

    std::string refuse;
    std::vector<std::string> records;
    std::atomic<int> replaced{0};  // read while the run goes on
    int streamed = 0;
};

struct Case {
    Case(std::vector<std::string> files, std::vector<std::string> listed, std::string oldBox, std::string newBox,
         std::uint32_t cancelAt = 0)
        : contents(std::move(files)), entries(std::move(listed)), olds(std::move(oldBox)), news(std::move(newBox)),
          cancelAtTotal(cancelAt)
    {
    }
    std::vector<std::string> contents;  // of t/f0.txt, t/f1.txt ...; t/h.txt is a hard link to f0
    std::vector<std::string> entries;   // in the tree
    std::string olds, news;             // the two boxes
    std::uint32_t cancelAtTotal;
    int readOnly = -1;        // the file that cannot be written
    std::string refuseKeep;   // the file whose original the journal cannot keep
    bool lastEntryGone = false;  // removed from the list after the run counted it
};

// A list that lost its last entry during the run.
class ShrunkList : public EntryList {
public:
    using EntryList::EntryList;
    std::size_t Count() override { return EntryList::Count() + 1; }
};

struct Outcome {
    bool cancelled = false;
    std::uint32_t total = 0;
    std::string failure;
    std::string shownFile;
    std::uint32_t shownTotal = 0;
    bool hooksOffThread = false;
    int pumps = 0;
    std::vector<std::string> events;
    std::vector<std::string> kept;
    int streamed = 0;  // replacements written in pieces
    int pumpsWhileSubstituting = 0;  // until the last file was handed on
    std::map<std::string, std::string> files;  // every name in t/, temporary files too
};

void ExpectSame(const Outcome& one, const Outcome& behind, bool withEvents = true)
{
    EXPECT_EQ(one.cancelled, behind.cancelled);
    EXPECT_EQ(one.total, behind.total);
    EXPECT_EQ(one.failure, behind.failure);
    EXPECT_EQ(one.shownFile, behind.shownFile);
    EXPECT_EQ(one.shownTotal, behind.shownTotal);
    EXPECT_FALSE(behind.hooksOffThread);
    if (withEvents) {
        EXPECT_EQ(one.events, behind.events);
    }
    EXPECT_EQ(one.kept, behind.kept);
    EXPECT_EQ(one.files, behind.files);
}

// Each replacement written and synced in `ms`.
OrderedCommitter::Prepare PreparingIn(int ms)
{
    return [ms](const std::string& path, std::string& text, const FileStamp* expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return PrepareTextFile(path, text, expected);
    };
}

// Slow enough that the run gets several files ahead of its writes.
const OrderedCommitter::Prepare SlowPrepare = PreparingIn(3);

// Each replacement renamed into place in `ms`: it is then long synced
// before it is in place.
FileCalls RenamingIn(int ms)
{
    FileCalls calls = SystemFileCalls();
    calls.renameat = [ms](int fromDir, const char* from, int toDir, const char* to) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ::renameat(fromDir, from, toDir, to);
    };
    return calls;
}

const RunLimits kTight{2, 2, 64};

// Running a case, on one thread or writing behind.
using Runner = std::function<bool(FileList&, PairSource&, ShownHooks&, std::uint32_t&, ReplacementJournal*)>;

class WriteBehindTest : public ::testing::Test {
protected:
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    Outcome OnOneThread(const Case& c, ShownHooks hooks = {})
    {
        return RunCase(
            c,
            [](FileList& list, PairSource& pairs, ShownHooks& shown, std::uint32_t& total,
               ReplacementJournal* journal) {
                RunSettings settings;
                settings.journal = journal;
                return RunSubstitution(list, pairs, shown, total, settings);
            },
            hooks);
    }

    Outcome Behind(const Case& c, const RunLimits& limits = {}, OrderedCommitter::Prepare prepare = SlowPrepare)
    {
        return RunCase(c, Writing(limits, std::move(prepare)));
    }

    // Written behind in pieces of a few bytes, as the window does with a
    // large file when a single pair is substituted.
    Outcome InPieces(const Case& c, ShownHooks hooks = {})
    {
        RunLimits limits;
        limits.pieceBytes = 2;
        hooks.wantsText = false;
        return RunCase(c, Writing(limits, SlowPrepare), hooks);
    }

    static Runner Writing(const RunLimits& limits, OrderedCommitter::Prepare prepare)
    {
        return [=](FileList& list, PairSource& pairs, ShownHooks& hooks, std::uint32_t& total,
                   ReplacementJournal* journal) {
            RunSettings settings;
            settings.journal = journal;
            settings.wantsSubstitutedText = hooks.wantsText;
            OrderedCommitter behind(hooks, total, settings, limits, OrderedCommitter::Commits::OnCommitterThread,
                                    prepare);
            return behind.RunAndCommitAll([&] {
                return RunSubstitution(list, pairs, hooks, total,
                                       [&](const std::string& path) { behind.SubstituteAndSubmit(path, pairs); });
            });
        };
    }

    Outcome RunCase(const Case& c, const Runner& run, ShownHooks hooks = {})
    {
        const std::string root = dir / ("r" + std::to_string(trees++));
        for (std::size_t i = 0; i < c.contents.size(); ++i)
            dir.Write(NameOf(root) + "/t/f" + std::to_string(i) + ".txt", c.contents[i]);
        ::link((root + "/t/f0.txt").c_str(), (root + "/t/h.txt").c_str());
        if (c.readOnly >= 0)
            ::chmod((root + "/t/f" + std::to_string(c.readOnly) + ".txt").c_str(), 0444);
        std::vector<std::string> entries;
        for (const std::string& entry : c.entries)
            entries.push_back(root + "/" + entry);
        ShrunkList shrunk(entries);
        EntryList plain(entries);
        FileList& list = c.lastEntryGone ? static_cast<FileList&>(shrunk) : plain;
        LinePairs pairs(c.olds, c.news);
        hooks.cancelAtTotal = c.cancelAtTotal;
        JournalLog journal;
        journal.refuse = c.refuseKeep;
        Outcome o;
        {
            try {
                o.cancelled = run(list, pairs, hooks, o.total, &journal);
            } catch (...) {
                o.failure = MessageOf(std::current_exception());
                const std::size_t at = o.failure.find(root);
                if (at != std::string::npos)
                    o.failure.replace(at, root.size(), "R");
            }
        }
        o.shownFile = hooks.shownFile;
        o.shownTotal = hooks.shownTotal;
        o.hooksOffThread = hooks.offThread;
        o.pumps = hooks.pumps;
        o.events = hooks.events;
        o.kept = journal.Kept();
        o.streamed = journal.streamed;
        o.pumpsWhileSubstituting = hooks.pumpsAtFileFinished;
        for (const std::string& name : dir.Names(NameOf(root) + "/t"))
            o.files[name] = ReadBytes(root + "/t/" + name);
        return o;
    }

    TempDir dir;
    int trees = 0;
};

const std::vector<std::string> kFive = {"a b a", "ba\n", "xa\r\nya\rza", "", "aaa\n\n"};

TEST_F(WriteBehindTest, GivesWhatTheRunOnOneThreadGives)
{
    const Case cases[] = {
        {kFive, {"t/*.txt"}, "a\n", "bb\n"},
        // The same file again, by name and through its hard link: each visit
        // works on the result of the one before.
        {kFive, {"t/f0.txt", "t/f1.txt", "t/f0.txt", "t/h.txt", "t/*.txt"}, "a\n", "aa\n"},
        {kFive, {"t/*.txt", "t/f4.txt"}, "a\nb\n\nba\n", "b\nab\nx\n"},
        {kFive, {"t/*.txt"}, "a\n", "bb\n", 4},  // cancelled in the third file
        {kFive, {"t/f1.txt", "t/nothing*", "t/f2.txt"}, "zz\n", "y\n"},
    };
    for (const Case& c : cases) {
        const Outcome one = OnOneThread(c);
        ExpectSame(one, Behind(c));
        ExpectSame(one, Behind(c, kTight));
        ExpectSame(one, Behind(c, {}, PrepareTextFile));
        const Outcome pieces = InPieces(c);
        ExpectSame(one, pieces);
        EXPECT_EQ(pieces.streamed > 0, c.olds.find('\n') + 1 == c.olds.size());
        ActiveFileCalls() = RenamingIn(3);
        ExpectSame(one, Behind(c, kTight, PrepareTextFile));
        ExpectSame(one, InPieces(c));
        ActiveFileCalls() = SystemFileCalls();
    }
}

TEST_F(WriteBehindTest, AFileReachedAgainIsLoadedOnlyAfterItsEarlierResultIsInPlace)
{
    const struct {
        const char* what;
        Case c;
        FileCalls calls;
        OrderedCommitter::Prepare prepare;
    } cases[] = {
        {"slow syncs, by its name and its hard link",
         {{"a"}, {"t/f0.txt", "t/h.txt", "t/f0.txt"}, "a\n", "aa\n"}, SystemFileCalls(), SlowPrepare},
        // f0 has a second name and is written in place; f1 is renamed.
        {"synced at once, slow renames", {{"", "a"}, {"t/f1.txt", "t/f1.txt", "t/f1.txt"}, "a\n", "aa\n"},
         RenamingIn(30), PrepareTextFile},
    };
    for (const auto& [what, c, calls, prepare] : cases) {
        SCOPED_TRACE(what);
        ActiveFileCalls() = calls;
        for (const Outcome& behind : {Behind(c, {}, prepare), InPieces(c)}) {
            EXPECT_EQ(behind.files.at(NameOf(c.entries.back())), "aaaaaaaa\r\n");
            EXPECT_EQ(behind.total, 7u);
        }
    }
}

// After a failure nothing later is in place, no temporary file is left, and
// the caller is shown the failed file and the total after it, as the run on
// one thread shows them, however far the substitution had got ahead.
TEST_F(WriteBehindTest, AFailureShowsWhatTheRunOnOneThreadShows)
{
    const Case five{kFive, {"t/*.txt"}, "a\n", "bb\n"};
    Case readOnly = five, refused = five, unwritable = five, shrunk = five;
    readOnly.readOnly = 2;
    shrunk.lastEntryGone = true;
    refused.refuseKeep = "f2.txt";
    unwritable.contents[2] += " boom";
    FileCalls failingWrite = SystemFileCalls(), failingRename = SystemFileCalls(), failingSync = SystemFileCalls();
    failingSync.fdatasync = [](int) {
        errno = EIO;
        return -1;
    };
    failingWrite.write = [](int fd, const void* data, size_t size) -> ssize_t {
        if (memmem(data, size, "boom", 4)) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    failingRename.renameat = [](int fromDir, const char* from, int toDir, const char* to) {
        if (std::strcmp(to, "f2.txt") == 0) {
            errno = EIO;
            return -1;
        }
        return ::renameat(fromDir, from, toDir, to);
    };
    // In pieces of two bytes, the third read fails, after a substitution.
    const Case readFails{{"x", "a\na\na\na\n", "a a\n", "a\n"}, {"t/f2.txt", "t/f1.txt", "t/f3.txt"}, "a\n", "bb\n"};
    FileCalls failingRead = SystemFileCalls();
    failingRead.read = [](int fd, void* data, size_t size) -> ssize_t {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at <= 5 && 5 < at + static_cast<off_t>(size) && ::lseek(fd, 0, SEEK_END) == 8) {
            errno = EIO;
            return -1;
        }
        ::lseek(fd, at, SEEK_SET);
        return ::read(fd, data, size);
    };
    const struct {
        const char* what;
        Case c;
        FileCalls calls;
    } cases[] = {
        {"a read fails in the middle of a file", readFails, failingRead},
        {"read-only: refused while preparing", readOnly, SystemFileCalls()},
        {"the data cannot be written while preparing", unwritable, failingWrite},
        {"the journal cannot keep the original while committing", refused, SystemFileCalls()},
        {"the rename fails while committing", five, failingRename},
        {"the replacement cannot be synced", five, failingSync},
        // The files before it go in place first, and one of them may fail.
        {"an entry is gone from the list", shrunk, SystemFileCalls()},
        {"an entry is gone after a file that cannot be written", [&] {
             Case both = shrunk;
             both.readOnly = 4;
             return both;
         }(), SystemFileCalls()},
    };
    for (const auto& [what, c, calls] : cases) {
        SCOPED_TRACE(what);
        ActiveFileCalls() = calls;
        const Outcome one = OnOneThread(c);
        ASSERT_FALSE(one.failure.empty());
        ExpectSame(one, Behind(c), false);
        ExpectSame(one, Behind(c, kTight), false);
        ExpectSame(one, Behind(c, {}, PrepareTextFile), false);
        ExpectSame(one, InPieces(c), false);
        ActiveFileCalls() = SystemFileCalls();
    }
}

// Hard-linked (f0), or where the rename is refused, a file read in pieces
// is written in place with what the whole text would have made.
TEST_F(WriteBehindTest, AFileInPiecesWrittenInPlaceGetsWhatTheWholeTextGives)
{
    const Case c{kFive, {"t/*.txt"}, "a\n", "bb\n"};
    FileCalls refusingRename = SystemFileCalls();
    refusingRename.renameat = [](int, const char*, int, const char*) {
        errno = EPERM;
        return -1;
    };
    for (const FileCalls& calls : {SystemFileCalls(), refusingRename}) {
        ActiveFileCalls() = calls;
        ExpectSame(OnOneThread(c), InPieces(c));
    }
}

// The search after a piece's last match is, in the whole text, the one that
// finds the next piece's first match, in the case mode asked before it,
// whatever the option was switched to at the pump in between.
TEST_F(WriteBehindTest, APieceSearchesOnInTheCaseModeOfTheSearchBeforeIt)
{
    std::string lines;
    for (int i = 0; i < 6; ++i)
        lines += "Aa\n";
    const Case c{{"x", lines}, {"t/f1.txt"}, "a\n", "b\n"};
    for (int pump = 1; pump <= 12; ++pump) {
        SCOPED_TRACE(pump);
        ShownHooks switching;
        switching.switchCaseAtPump = pump;
        ExpectSame(OnOneThread(c, switching), InPieces(c, switching));
    }
}

// A NUL byte in a later piece passes the file over, as it does the whole
// text: it keeps its bytes, and the total shown is the one before it.
TEST_F(WriteBehindTest, AFilePassedOverInPiecesKeepsItsBytesAndTheTotal)
{
    const Case c{{"x", std::string("a\na\na\n\0a\n", 10), "a a\n"}, {"t/f2.txt", "t/f1.txt"}, "a\n", "b\n"};
    const Outcome one = OnOneThread(c), pieces = InPieces(c);
    ExpectSame(one, pieces, false);
    EXPECT_EQ(pieces.events.back(), "total 2");
}

TEST_F(WriteBehindTest, KeepsNoMoreInWorkThanTheLimits)
{
    Case c{{}, {"t/*.txt"}, "a\n", "b\n"};
    for (int i = 0; i < 8; ++i)
        c.contents.push_back(std::string(99, 'x') + "a");
    const struct {
        RunLimits limits;
        int most;
    } cases[] = {{{4, 2, 1 << 20}, 2}, {{4, 32, 250}, 2}, {{4, 32, 10}, 1}};
    for (const auto& [limits, most] : cases) {
        ShownHooks hooks;
        JournalLog* journal = nullptr;
        int filesHanded = 0, mostInWork = 0;
        hooks.onFileFinished = [&] {
            ++filesHanded;
            mostInWork = std::max(mostInWork, filesHanded - journal->replaced);
        };
        const Runner writing = Writing(limits, PreparingIn(10));
        const Outcome behind = RunCase(
            c,
            [&](FileList& list, PairSource& pairs, ShownHooks& shown, std::uint32_t& total,
                ReplacementJournal* given) {
                journal = static_cast<JournalLog*>(given);
                return writing(list, pairs, shown, total, given);
            },
            hooks);
        EXPECT_EQ(behind.total, 8u);
        EXPECT_LE(mostInWork, most) << limits.files << " files, " << limits.bytes << " bytes";
    }
}

// The caller's events go through while a sync or a rename is awaited; a
// cancel given then ends the run before the next file, as it would have
// during the earlier file's write.
TEST_F(WriteBehindTest, EventsGoThroughWhileItWaitsAndACancelThenEndsTheRun)
{
    // f0 has a second name and is written in place; the others are renamed.
    const Case c{{"", "x", "x", "x"}, {"t/f1.txt", "t/f2.txt", "t/f3.txt"}, "a\n", "b\n"};
    for (const bool slowRenames : {false, true}) {
        SCOPED_TRACE(slowRenames ? "slow renames" : "slow syncs");
        ActiveFileCalls() = slowRenames ? RenamingIn(200) : SystemFileCalls();
        const Runner writing = Writing({4, 1, 1 << 20}, slowRenames ? PrepareTextFile : PreparingIn(200));
        ShownHooks cancelling;
        cancelling.cancelAtPump = 1;
        const Outcome behind = RunCase(c, writing, cancelling);
        EXPECT_TRUE(behind.cancelled);
        EXPECT_EQ(behind.files.at("f1.txt"), "x\r\n");
        EXPECT_EQ(behind.files.at("f2.txt"), "x");
        EXPECT_EQ(behind.files.at("f3.txt"), "x");
        EXPECT_EQ(behind.events, (std::vector<std::string>{"total 0", "start f1.txt", "clear"}));
    }
}

// A mask is listed only while none of our renames goes on: on some file
// systems (tmpfs) a name renamed while its directory is read drops out of
// the listing or shows twice, and the earlier files of the same directory
// may still be renamed into place when a later entry lists it.
TEST_F(WriteBehindTest, NoRenameGoesOnWhileADirectoryIsListed)
{
    std::atomic<bool> listing{false}, overlapped{false};
    FileCalls calls = SystemFileCalls();
    calls.readdir = [&](DIR* directory) {
        listing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        dirent* entry = ::readdir(directory);
        listing = entry != nullptr;
        return entry;
    };
    calls.renameat = [&](int fromDir, const char* from, int toDir, const char* to) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        overlapped = overlapped || listing;
        return ::renameat(fromDir, from, toDir, to);
    };
    ActiveFileCalls() = calls;
    // f0 has a second name and is written in place; the others are renamed.
    const Case c{{"", "a", "a", "a"}, {"t/f1.txt", "t/f2.txt", "t/f3.txt", "t/*.txt"}, "a\n", "aa\n"};
    const Outcome behind = Behind(c, {}, PrepareTextFile);
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(behind.files.at("f3.txt"), "aaaa\r\n");
}

// Also at the end, until the last replacement is in place.
TEST_F(WriteBehindTest, EventsGoThroughUntilTheLastReplacementIsInPlace)
{
    const Case c{{"", "x"}, {"t/f1.txt"}, "a\n", "b\n"};
    for (const bool slowRenames : {false, true}) {
        SCOPED_TRACE(slowRenames ? "slow renames" : "slow syncs");
        ActiveFileCalls() = slowRenames ? RenamingIn(100) : SystemFileCalls();
        const Outcome behind = Behind(c, {}, slowRenames ? PrepareTextFile : PreparingIn(100));
        EXPECT_EQ(behind.files.at("f1.txt"), "x\r\n");
        EXPECT_GE(behind.pumps, 3);
    }
}

// While it waits, the caller's events go through at the moments its hooks
// name, and not between them.
TEST_F(WriteBehindTest, EventsGoThroughAtTheCallersPumpMomentsOnly)
{
    std::string lines, written;
    for (int i = 0; i < 20; ++i) {
        lines += "x\n";
        written += "x\r\n";
    }
    // No match, so no pump of its own: f1 waits for a slow write, f2 goes
    // in pieces to it.
    const Case c{{"", "x", lines}, {"t/f1.txt", "t/f2.txt"}, "a\n", "b\n"};
    ActiveFileCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ::write(fd, data, size);
    };
    ShownHooks hooks;
    hooks.pumpEvery = std::chrono::hours(1);
    const Outcome behind = RunCase(c, Writing({}, SlowPrepare), hooks), pieces = InPieces(c, hooks);
    for (const Outcome* o : {&behind, &pieces}) {
        EXPECT_EQ(o->files.at("f1.txt"), "x\r\n");
        EXPECT_EQ(o->files.at("f2.txt"), written);
        EXPECT_EQ(o->pumps, 0);
    }
}

// When the disk is slower than the reading, the pieces made ahead wait for
// their writer, and the caller's events go through meanwhile, though the
// file has no match and so no pump of its own.
TEST_F(WriteBehindTest, EventsGoThroughWhilePiecesWaitForTheirWriter)
{
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "x\n";
    const Case c{{"x", lines}, {"t/f1.txt"}, "a\n", "b\n"};
    ActiveFileCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ::write(fd, data, size);
    };
    const Outcome pieces = InPieces(c);
    EXPECT_EQ(pieces.files.at("f1.txt").size(), 60u);
    EXPECT_GT(pieces.pumpsWhileSubstituting, 0);
}

}  // namespace
}  // namespace wandlo
