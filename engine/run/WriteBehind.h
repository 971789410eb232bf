// Writing behind the window's run. The run stays on its one thread: it
// loads and substitutes each file there, with the live total, the pump and
// the cancel as before, and then hands the file's text on (a large file
// with one pair a piece at a time, see SubstituteFile). What makes a
// durable run slow, writing and syncing each replacement, goes to a few
// threads of its own, and one more thread puts the replacements in place
// strictly in list order, with the journal (one sync of it for all the
// files ready to go in place), so the run's thread only loads
// and substitutes. It waits only when a file must be in place before it
// can go on, and at the end, letting the caller's events through (Pump)
// meanwhile; the hooks are called on the run's thread only. Files, totals,
// the order of the replacements and what the journal keeps are those of
// the run that writes each file before it loads the next. Where the system
// lets it start fewer threads, it goes on with those it has, or without.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/run/Pipeline.h"
#include "engine/run/Substitution.h"
#include "engine/text/TextFile.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace wandlo {

class PieceWriter;

// The window's: its threads do little but wait for the disk, and the more
// syncs are under way at once, the sooner they are all done.
inline PipelineLimits WriteBehindLimits() { return {16, 64, std::size_t{256} << 20}; }

class WriteBehind {
public:
    // Makes the synced replacement of one file from its working text;
    // PrepareTextFile unless a test slows it down or makes it fail.
    using Prepare =
        std::function<PreparedWrite(const std::string& path, std::string& text, const FileStamp* expected)>;

    // `hooks` and `total` are the run's. `limits.files` and `limits.bytes`
    // bound the files handed on and not yet in place. The replacements go
    // through `journal` (none for a run without one), which the caller
    // leaves alone until this is gone.
    WriteBehind(RunHooks& hooks, std::uint32_t& total, ReplacementJournal* journal,
                const PipelineLimits& limits = WriteBehindLimits(), Prepare prepare = PrepareTextFile);
    // What is not yet in place is dropped, and so is its temporary file.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Runs `run`, a RunSubstitution whose step for each file is
    // SubstituteFile below, and then waits until every file handed on is
    // in place. When `run` fails, the files before the failure go in place
    // first, and a failure among them is the one that counts.
    //
    // When a file fails to be prepared or put in place, nothing after it is
    // put in place, and the hooks are told that file (FileStarted) and the
    // total as it stood after it (TotalChanged), the total is set back to
    // that, and the failure is thrown: the caller shows what the run on one
    // thread would have shown, not the progress of the files after it.
    bool Run(const std::function<bool()>& run);

    // SubstituteFile with the run's hooks and total, the text handed on
    // instead of written. A large file with one pair is read, substituted
    // and written in pieces, as wandlo-run's workers do, when the hooks want
    // no text: the pieces are written and the replacement synced on a thread
    // of their own while the next piece is made. It first waits until an
    // earlier visit of the same file (same device and inode) is in place and
    // there is room; a cancel requested while it waited ends the run before
    // this file, as it would have during the earlier file's write. True when the file stopped on a
    // cancel request, or was not taken up because of one.
    bool SubstituteFile(const std::string& path, PairSource& pairs);

private:
    struct File;

    bool WaitForRoom(const std::string& path, std::optional<std::size_t>& size);
    bool InWork(const struct stat* now) const;
    bool InPieces(std::size_t size, PairSource& pairs);
    bool SubstituteInPieces(const std::string& path, std::size_t size, PairSource& pairs);
    void ShowTotalIfCounted(std::uint32_t counted);
    std::unique_ptr<PieceWriter> MakePieceWriter(File& file, const FileStamp& stamp);
    void Hand(const std::string& path, std::string&& text, const FileStamp& stamp);
    void Queue(std::unique_ptr<File> file, bool toWorkers);
    void AwaitCommit(std::unique_lock<std::mutex>& lock);
    void FailIfFailed(std::unique_lock<std::mutex>& lock);
    [[noreturn]] void Fail(const File& file, std::exception_ptr failure);
    void Finish();
    void StartThreads();
    void StopWorkers();
    void Work();
    void MarkPrepared(File& file);
    void CommitInOrder();
    std::vector<File*> Ready() const;
    void KeepAheadOf(const std::vector<File*>& ready);
    bool CommitFront(File& file);

    RunHooks& hooks_;
    std::uint32_t& total_;
    const PipelineLimits limits_;
    const Prepare prepare_;
    ReplacementJournal* const journal_;
    RunSettings settings_;

    std::mutex mutex_;
    std::condition_variable workCv_, preparedCv_, committedCv_;
    // Under mutex_: handed on and not yet in place, in list order; the
    // committer takes the front away once it is in place.
    std::deque<std::unique_ptr<File>> handed_;
    std::size_t bytesHanded_ = 0;
    std::uint64_t committed_ = 0;   // files put in place so far
    std::unique_ptr<File> failed_;  // nothing after it goes in place
    std::deque<File*> toPrepare_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
    std::thread committer_;
    bool alone_ = false;  // no thread could be started: each file is written on the run's thread
};

}  // namespace wandlo
