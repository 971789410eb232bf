// The run on several threads against the run on one, on random trees with
// files reached twice, read-only files, files holding a NUL byte, links
// and cancels: the same events, totals, failures and files, no temporary
// file left; and the files as the plain rules have them.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "engine/run/OrderedCommitter.h"
#include "support/OneThreadRun.h"
#include "support/PlainRules.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wandlo {
namespace {

using test::Lines;
using test::ReadBytes;
using test::TempDir;

// Every event, with the tree's own directory taken out of the paths, and
// a cancel requested at the n-th end of a file or at a total.
class EventHooks : public RunHooks {
public:
    explicit EventHooks(std::string root) : root_(std::move(root)) {}
    bool CaseSensitive() override { return caseSensitive; }
    void EntryStarted(const std::string& entry) override { Add("entry " + Plain(entry)); }
    void FileStarted(const std::string& path) override { Add("start " + Plain(path)); }
    void TotalChanged(std::uint32_t total) override
    {
        Add("total " + std::to_string(total));
        if (cancelAtTotal != 0 && total == cancelAtTotal)
            cancel = true;
    }
    void Pump() override {}
    bool CancelRequested() override { return cancel; }
    void ClearCancel() override
    {
        cancel = false;
        Add("clear");
    }
    void FileSkipped(const std::string& path) override { FileEnded("skipped " + Plain(path)); }
    void LinkSkipped(const std::string& path) override { Add("link " + Plain(path)); }
    void FileSubstituted(const std::string& path, const std::string& text) override
    {
        Add("text " + Plain(path) + " " + text);
    }
    void FileFinished(const std::string& path, std::uint32_t substitutions) override
    {
        FileEnded("finished " + Plain(path) + " " + std::to_string(substitutions));
    }

    bool caseSensitive = false;
    int cancelAtFile = 0;  // 1-based; 0 for none
    std::uint32_t cancelAtTotal = 0;
    std::vector<std::string> events;
    int filesEnded = 0;
    std::uint32_t lastFileSubstitutions = 0;

private:
    void Add(std::string event) { events.push_back(std::move(event)); }
    void FileEnded(std::string event)
    {
        Add(std::move(event));
        ++filesEnded;
        if (cancelAtFile != 0 && filesEnded == cancelAtFile)
            cancel = true;
    }
    std::string Plain(const std::string& path) const
    {
        return path.compare(0, root_.size(), root_) == 0 ? "R" + path.substr(root_.size()) : path;
    }

    const std::string root_;
    bool cancel = false;
};

struct Outcome {
    bool cancelled = false;
    std::uint32_t total = 0;
    std::string failure;
    std::vector<std::string> events;
    std::map<std::string, std::string> files;  // name in t/ -> bytes
};

class PipelineTest : public ::testing::Test {
protected:
    std::string Pick(const std::vector<std::string>& from) { return from[random() % from.size()]; }

    // The same tree under root: files f0.txt ..., a hard link to f0 and a
    // symbolic link to f1 that a mask passes over.
    std::string MakeTree(const std::string& name, const std::vector<std::string>& contents, int readOnly)
    {
        const std::string root = dir / name;
        for (std::size_t i = 0; i < contents.size(); ++i)
            dir.Write(name + "/t/f" + std::to_string(i) + ".txt", contents[i]);
        ::link((root + "/t/f0.txt").c_str(), (root + "/t/h.txt").c_str());
        ::symlink("f1.txt", (root + "/t/s.txt").c_str());
        if (readOnly >= 0)
            ::chmod((root + "/t/f" + std::to_string(readOnly) + ".txt").c_str(), 0444);
        return root;
    }

    Outcome RunTree(const std::string& root, const std::vector<std::string>& entries, const Lines& olds,
                    const Lines& news, EventHooks& hooks, const RunSettings& settings,
                    const RunLimits* limits)
    {
        std::vector<std::string> rooted;
        for (const std::string& entry : entries)
            rooted.push_back(root + "/" + entry);
        EntryList list(rooted);
        std::string oldText, newText;
        for (const std::string& line : olds)
            oldText += line + "\n";
        for (const std::string& line : news)
            newText += line + "\n";
        LinePairs pairs(oldText, newText);
        Outcome o;
        try {
            o.cancelled = limits ? RunPipelined(ExpandedList(list), pairs, hooks, o.total, settings, *limits)
                                 : RunSubstitution(list, pairs, hooks, o.total, settings);
        } catch (...) {
            o.failure = MessageOf(std::current_exception());
            const std::size_t at = o.failure.find(root);
            if (at != std::string::npos)
                o.failure.replace(at, root.size(), "R");
        }
        o.events = hooks.events;
        for (const std::string& name : Names(root + "/t"))
            o.files[name] = ReadBytes(root + "/t/" + name);
        return o;
    }

    static std::vector<std::string> Names(const std::string& directory)
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(directory.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::mt19937 random{20261222};
    TempDir dir;
};

// What the plain rules make of a file reached `visits` times.
std::string PlainResult(std::string bytes, int visits, const Lines& olds, const Lines& news, bool caseSensitive,
                        bool keepLineEnds, CodePageId id)
{
    for (int v = 0; v < visits; ++v) {
        if (bytes.find('\0') != std::string::npos)
            return bytes;
        std::string text;
        if (keepLineEnds) {
            text = bytes;
        } else {
            for (const std::string& line : test::PlainSplitLines(bytes))
                text += line + "\r\n";
        }
        std::uint32_t count = 0;
        text = test::PlainSubstitute(text, olds, news, caseSensitive, CodePageFor(id), count);
        if (!keepLineEnds || count != 0)
            bytes = text;
    }
    return bytes;
}

TEST_F(PipelineTest, GivesWhatTheRunOnOneThreadGivesOnRandomTrees)
{
    const std::vector<std::string> atoms = {"a", "A", "b", "\xC3\xA4", "\xC3\x84", "\xE4", "\r\n", "\n", "\r", " "};
    const std::vector<std::string> oldAtoms = {"a", "A", "ab", "b", "\xC3\xA4", "\xE4"};
    const std::vector<std::string> newAtoms = {"", "b", "aa", "\xC3\x84", "xy"};
    const std::vector<std::string> entryKinds = {"t/*.txt", "t/f0.txt", "t/f1.txt", "t/f2.txt", "t/s.txt",
                                                 "t/h.txt", "t/none*", "t/gone.txt"};
    for (int round = 0; round < 300; ++round) {
        const CodePageId id = random() % 2 ? CodePageId::Utf8 : CodePageId::Windows1252;
        SetActiveCodePage(id);
        std::vector<std::string> contents(3 + random() % 8);
        for (std::string& content : contents) {
            const std::size_t length = random() % 4 == 0 ? 2000 : random() % 30;
            for (std::size_t i = 0; i < length; ++i)
                content += Pick(atoms);
        }
        if (random() % 8 == 0)
            contents[random() % contents.size()] += std::string(1, '\0');
        Lines olds(1 + random() % 3), news(olds.size());
        for (std::size_t i = 0; i < olds.size(); ++i) {
            olds[i] = Pick(oldAtoms);
            news[i] = Pick(newAtoms);
        }
        std::vector<std::string> entries(1 + random() % 5);
        for (std::string& entry : entries)
            entry = Pick(entryKinds);
        RunSettings settings;
        settings.writeFiles = random() % 4 != 0;
        settings.keepLineEnds = random() % 3 == 0;
        const bool caseSensitive = random() % 2;
        const int readOnly = random() % 4 == 0 ? static_cast<int>(random() % contents.size()) : -1;
        const int cancelAt = random() % 4 == 0 ? 1 + static_cast<int>(random() % 6) : 0;
        RunLimits limits;
        limits.workers = 1 + random() % 4;
        limits.files = 1 + random() % 4;
        limits.bytes = random() % 2 ? 64 : 1 << 20;
        limits.pieceBytes = random() % 2 ? 1 + random() % 16 : 1 << 20;

        const std::string tag = std::to_string(round);
        const std::string one = MakeTree("one" + tag, contents, readOnly);
        const std::string many = MakeTree("many" + tag, contents, readOnly);
        EventHooks parallel(many);
        parallel.caseSensitive = caseSensitive;
        parallel.cancelAtFile = cancelAt;
        const Outcome got = RunTree(many, entries, olds, news, parallel, settings, &limits);

        // A cancel stops at the file in work when the request is seen: the
        // run on one thread, asked to stop there, must give the same.
        EventHooks single(one);
        single.caseSensitive = caseSensitive;
        if (got.cancelled) {
            EXPECT_GE(parallel.filesEnded, cancelAt);
            single.cancelAtFile = parallel.filesEnded;
            for (auto e = got.events.rbegin(); e != got.events.rend(); ++e) {
                if (e->compare(0, 6, "start ") == 0)
                    break;
                if (e->compare(0, 6, "total ") == 0) {
                    single.cancelAtTotal = got.total;
                    break;
                }
            }
        }
        const Outcome want = RunTree(one, entries, olds, news, single, settings, nullptr);

        const std::string context = "round " + tag;
        // A dry run tells what the run that writes would, file by file.
        if (!settings.writeFiles && want.failure.empty() && !want.cancelled) {
            RunSettings writing = settings;
            writing.writeFiles = true;
            const std::string written = MakeTree("written" + tag, contents, readOnly);
            EventHooks real(written);
            real.caseSensitive = caseSensitive;
            const Outcome wrote = RunTree(written, entries, olds, news, real, writing, nullptr);
            if (wrote.failure.empty()) {
                EXPECT_EQ(want.total, wrote.total) << context;
                EXPECT_EQ(want.events, wrote.events) << context;
            }
        }
        EXPECT_EQ(got.failure, want.failure) << context;
        EXPECT_EQ(got.cancelled, want.cancelled) << context;
        EXPECT_EQ(got.total, want.total) << context;
        EXPECT_EQ(got.events, want.events) << context;
        EXPECT_EQ(got.files, want.files) << context;
        for (const auto& [name, bytes] : got.files)
            EXPECT_FALSE(IsTemporaryName(name)) << context;

        // Without a failure or a cancel, each file is what the plain rules
        // make of it, once for each time the run reached it.
        if (!want.failure.empty() || want.cancelled || !settings.writeFiles)
            continue;
        std::map<std::string, int> visits;  // by the file each name leads to
        for (const std::string& event : want.events) {
            if (event.compare(0, 8, "start R/") != 0)
                continue;
            std::string name = event.substr(10);
            if (name == "h.txt")
                name = "f0.txt";
            if (name == "s.txt")
                name = "f1.txt";
            ++visits[name];
        }
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            EXPECT_EQ(want.files.at(name), PlainResult(contents[i], visits[name], olds, news, caseSensitive,
                                                       settings.keepLineEnds, id))
                << context << " " << name;
        }
    }
    SetActiveCodePage(CodePageId::Utf8);
}

// Asks for a cancel a while after the run first asks, so that it comes
// while the file is in work.
class LateCancelHooks : public EventHooks {
public:
    using EventHooks::EventHooks;
    bool CancelRequested() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (!firstAsked_)
            firstAsked_ = now;
        return now - *firstAsked_ > std::chrono::milliseconds(5) || EventHooks::CancelRequested();
    }

private:
    std::optional<std::chrono::steady_clock::time_point> firstAsked_;
};

// A cancel while a large file is worked in pieces leaves what the run on
// one thread leaves when stopped at the same total: the pieces after the
// one it stopped keep their bytes.
TEST_F(PipelineTest, ACancelInAFileWorkedInPiecesLeavesTheRestAsItWas)
{
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content += "ab\n";
    const std::string many = MakeTree("many", {content, ""}, -1);
    const std::string one = MakeTree("one", {content, ""}, -1);
    RunLimits limits;
    limits.pieceBytes = 30;
    LateCancelHooks parallel(many);
    parallel.caseSensitive = true;
    const Outcome got = RunTree(many, {"t/f0.txt"}, {"a"}, {"x"}, parallel, {}, &limits);
    ASSERT_TRUE(got.cancelled);
    EventHooks single(one);
    single.caseSensitive = true;
    single.cancelAtTotal = got.total;
    const Outcome want = RunTree(one, {"t/f0.txt"}, {"a"}, {"x"}, single, {}, nullptr);
    // Compared whole, since a diff of such texts takes long to make.
    if (got.total == 0)
        EXPECT_TRUE(got.files.at("f0.txt") == content);  // stopped before the file was taken up
    else
        EXPECT_TRUE(got.files == want.files) << got.total << " substitutions";
}

// Asks for a cancel once the first file's replacement is being synced,
// that is, after its substitutions; the sync lasts until the cancel was
// asked for and a while after, so that it is noticed while the only
// worker still holds the first file and the second waits for it.
class CancelWhileSyncing : public EventHooks {
public:
    using EventHooks::EventHooks;
    bool CancelRequested() override
    {
        if (!syncing_ || cleared_)
            return false;
        asked_ = true;
        return true;
    }
    void ClearCancel() override
    {
        cleared_ = true;
        EventHooks::ClearCancel();
    }
    FileCalls SyncUntilAsked()
    {
        FileCalls calls = SystemFileCalls();
        calls.fdatasync = [this, syncs = 0](int fd) mutable {
            if (++syncs == 1) {
                syncing_ = true;
                while (!asked_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return ::fdatasync(fd);
        };
        return calls;
    }

private:
    std::atomic<bool> syncing_{false}, asked_{false};
    bool cleared_ = false;
};

// A cancel noticed while a file still waits for a worker leaves that file
// alone: the file in work is put in place, the one after it is neither
// taken up nor told.
TEST_F(PipelineTest, ACancelLeavesAFileNoWorkerHasTakenUp)
{
    const std::string root = dir / "r";
    for (const char* name : {"r/t/f0.txt", "r/t/f1.txt"})
        dir.Write(name, "a\n");
    RunLimits limits;
    limits.workers = 1;
    CancelWhileSyncing hooks(root);
    ActiveFileCalls() = hooks.SyncUntilAsked();
    const Outcome got = RunTree(root, {"t/f*.txt"}, {"a"}, {"x"}, hooks, {}, &limits);
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_TRUE(got.cancelled);
    EXPECT_EQ(got.failure, "");
    EXPECT_EQ(got.events, (std::vector<std::string>{"total 0", "entry R/t/f*.txt", "start R/t/f0.txt", "total 1",
                                                    "text R/t/f0.txt x\r\n", "finished R/t/f0.txt 1", "clear"}));
    EXPECT_EQ(got.files.at("f0.txt"), "x\r\n");
    EXPECT_EQ(got.files.at("f1.txt"), "a\n");
}

// The caller's cancel question may fail while a worker still works on the
// file the run waits for: the run ends with that failure, and the file
// stays the worker's until the worker has let it go (a sanitizer build
// shows a file freed under its worker).
class FailingQuestion : public EventHooks {
public:
    using EventHooks::EventHooks;
    bool CancelRequested() override { throw Failure("gefragt"); }
};

TEST_F(PipelineTest, ACancelQuestionThatFailsWhileAWorkerWorksEndsTheRun)
{
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += "abc abc abc abc abc\r\n";
    const std::string file = dir.Write("big.txt", big);
    Lines olds, news;
    for (int i = 0; i < 40; ++i) {
        olds.push_back("zz" + std::to_string(i));
        news.push_back("y");
    }
    FailingQuestion hooks(dir.path());
    RunSettings dry;
    dry.writeFiles = false;
    const RunLimits limits;
    const Outcome got = RunTree(dir.path(), {"big.txt"}, olds, news, hooks, dry, &limits);
    EXPECT_EQ(got.failure, "gefragt");
    EXPECT_EQ(ReadBytes(file), big);
}

}  // namespace
}  // namespace wandlo
