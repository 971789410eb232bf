// The ordered, bounded run of both programs. Syncing one file after another
// is what makes a durable run slow; here a pool of workers prepares each
// file's synced replacement while the files before it are still in work,
// and the replacements are put in place strictly in list order, with the
// journal (one sync of it for all the files ready to go in place). The
// unit owns the workers, the same-file gate (a file reached again, same
// device and inode, is not taken up while an earlier visit is in work), the
// room limits, the in-order commit and a failure carried with its file.
// Its workers also write a large file's pieces (see PieceWriter) and
// remove the runs the journal pruned for this one, beside the files.
//
// Where the commits happen is chosen when it is built:
// - on the calling thread (wandlo-run, RunPipelined): the workers load,
//   substitute and prepare each file, and the calling thread hands every
//   event to the hooks and commits the files in order;
// - on a committer thread of its own (the window, SubstituteAndSubmit):
//   the caller's thread loads and substitutes each file live, with the
//   total, the pump and the cancel, and submits the text; the workers only
//   prepare it.
// The hooks are called on the caller's thread only. Where the system lets
// it start fewer threads, it goes on with those it has, or without.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/run/EarlierPasses.h"
#include "engine/run/FilePieces.h"
#include "engine/run/Substitution.h"
#include "engine/text/TextFile.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wandlo {

// The pairs as they stood when the run started, read by every worker at once.
class FixedPairs : public PairSource {
public:
    explicit FixedPairs(PairSource& from);
    // No pair can then break or make a line end.
    bool HoldNoLineBreak() const;
    std::size_t PairCount() override { return old_.size(); }
    std::string OldLine(std::size_t i) override { return old_[i]; }
    const std::string& NewLine(std::size_t i) override { return new_[i]; }

private:
    std::vector<std::string> old_, new_;
};

struct RunLimits {
    std::size_t workers = 4;
    // At most this many files, and this many of their bytes, are in work
    // and not yet put in place; one file always may be, however large.
    std::size_t files = 32;
    std::size_t bytes = std::size_t{256} << 20;
    // A file larger than this is read and substituted in pieces of about
    // this size where that gives what the whole text gives (see
    // WorthPieces), and only its result is held whole, unless it streams.
    std::size_t pieceBytes = std::size_t{16} << 20;
};

// The window's: its threads do little but wait for the disk, and the more
// syncs are under way at once, the sooner they are all done.
inline RunLimits WindowRunLimits() { return {16, 64, std::size_t{256} << 20}; }

class OrderedCommitter : private PieceJobs {
public:
    enum class Commits { OnCallingThread, OnCommitterThread };
    // Makes the synced replacement of one file from its working text;
    // PrepareTextFile unless a test slows it down or makes it fail.
    using Prepare =
        std::function<PreparedWrite(const std::string& path, std::string& text, const FileStamp* expected)>;

    // `hooks` and `total` are the run's; the replacements go through
    // `settings.journal` (none for a run without one), which the caller
    // leaves alone until this is gone. `limits.files` and `limits.bytes`
    // bound the files submitted and not yet in place (by their size when
    // they were reached, or by their text once substituted).
    OrderedCommitter(RunHooks& hooks, std::uint32_t& total, const RunSettings& settings, const RunLimits& limits,
                     Commits commits, Prepare prepare = PrepareTextFile);
    // What is not yet in place is dropped, and so is its temporary file.
    ~OrderedCommitter() override;
    OrderedCommitter(const OrderedCommitter&) = delete;
    OrderedCommitter& operator=(const OrderedCommitter&) = delete;

    // Commits on the calling thread: what RunSubstitution does, with the
    // same results, files, totals and events in the same order, see
    // RunPipelined.
    bool RunList(const ExpandedList& list, PairSource& pairs);

    // Commits on the committer thread: runs `run`, a RunSubstitution whose
    // step for each file is SubstituteAndSubmit below, and then waits
    // until every file submitted is in place, letting the caller's events
    // through (Pump) meanwhile. When `run` fails, the files before the
    // failure go in place first, and a failure among them is the one that
    // counts.
    //
    // When a file fails to be prepared or put in place, nothing after it is
    // put in place, and the hooks are told that file (FileStarted) and the
    // total as it stood after it (TotalChanged), the total is set back to
    // that, and the failure is thrown: the caller shows what the run on one
    // thread would have shown, not the progress of the files after it.
    // Files, totals, the order of the replacements and what the journal
    // keeps are those of the run that writes each file before it loads the
    // next.
    bool RunAndCommitAll(const std::function<bool()>& run);

    // SubstituteFile with the run's hooks and total, its text submitted
    // instead of written. A large file with one pair is read, substituted
    // and written in pieces, as wandlo-run's workers do, when the settings
    // want no substituted text: the pieces are written and the replacement synced while
    // the next piece is made. It first waits until an earlier visit of the
    // same file (same device and inode) is in place and there is room; a
    // cancel requested while it waited ends the run before this file, as it
    // would have during the earlier file's write. True when the file
    // stopped on a cancel request, or was not taken up because of one.
    bool SubstituteAndSubmit(const std::string& path, PairSource& pairs);

private:
    using Identity = InodeId;

    // One file from the moment the run reached it until it is put in place.
    struct FileInWork {
        std::string path;
        std::optional<Identity> identity;
        std::size_t size = 0;  // counted against the room limits
        // Set before it is submitted, when the caller substitutes it.
        FileStamp stamp;
        std::uint32_t totalAfter = 0;  // the run's total once this file was substituted
        // Set before it is submitted, when a worker substitutes it.
        unsigned earlierPasses = 0;  // in a dry run, how often the run reached the file before
        // Filled in by the job; read by the committing side once `done`.
        bool skipped = false;      // it holds a NUL byte
        bool substituted = false;  // the pairs went over it
        bool stopped = false;      // by the cancel, with the substitutions made so far
        std::uint32_t substitutions = 0;
        std::string text;  // becomes the bytes the file is to hold
        std::optional<PreparedWrite> write;
        std::exception_ptr failure;
        bool started = false;  // under mutex_
        bool done = false;     // under mutex_
        // A file written in pieces: writes and syncs its replacement, fills
        // in `write` or `failure` and marks it done. Last, so that it is
        // stopped before what it fills in goes.
        std::unique_ptr<PieceWriter> writer;
    };

    // What the run meets, in list order: with commits on the calling
    // thread, the events of the list too.
    struct Step {
        enum class Kind { Entry, Link, File, Failure };
        Kind kind;
        std::string text;  // the entry or the link
        std::unique_ptr<FileInWork> file;
        std::exception_ptr failure;  // of the list itself
    };

    // The ordered, bounded part, shared by both ways to commit.
    void StartThreads();
    void StopThreads();
    bool WaitForTurn(FileInWork& file, bool& waited);
    void StatFile(FileInWork& file) const;
    bool HasTurn(const FileInWork& file) const;
    void Submit(std::unique_ptr<FileInWork> file, bool toWorkers);
    void Release(const FileInWork& file);
    void WorkOnFiles();
    void WritePieces(std::unique_lock<std::mutex>& lock);
    void RemovePrunedRuns(const std::vector<std::string>& directories);
    void RunBeside(std::unique_lock<std::mutex>& lock);
    void PrepareText(FileInWork& file);
    void MarkDone(FileInWork& file);
    void KeepReadyAhead(FileInWork& front, bool frontOnly);
    void QueueWrites(PieceWriter& writer) override;
    bool TakeBackWrites(PieceWriter& writer) override;
    void WithdrawWrites(PieceWriter& writer) override;
    void CommitWrite(FileInWork& file);

    // Commits on the calling thread (OrderedList.cpp).
    bool SubmitInTurn(const std::string& path);
    bool CommitAll();
    bool CommitReady();
    bool CommitFront();
    void ReplayAndCommit(FileInWork& file);
    bool AFileInWorkFollows();
    bool Started(const FileInWork& file);
    void WaitUntilDone(const FileInWork& file);
    void NoticeCancel();
    bool EndOnCancel();
    bool WorkHere(FileInWork& file);
    void LoadSubstituteAndPrepareOnWorker(FileInWork& file);
    void LoadSubstituteAndPrepare(FileInWork& file, RunHooks& hooks);
    bool InPieces(const FileInWork& file);
    std::optional<std::string> SubstituteInPieces(FileInWork& file, FileStamp& stamp, RunHooks& hooks,
                                                  std::uint32_t& count);

    // Commits on the committer thread (OrderedWindow.cpp).
    void CommitInOrder();
    bool CommitPrepared(FileInWork& file);
    void AwaitCommit(std::unique_lock<std::mutex>& lock);
    void ThrowIfFailed(std::unique_lock<std::mutex>& lock);
    [[noreturn]] void ReplayFailure(const FileInWork& file);
    void CommitAllSubmitted();
    void SubmitText(const std::string& path, std::string&& text, const FileStamp& stamp);
    bool WindowInPieces(std::size_t size, PairSource& pairs);
    bool SubmitInPieces(const std::string& path, std::size_t size, PairSource& pairs);
    void ShowTotalIfCounted(std::uint32_t counted);
    std::unique_ptr<PieceWriter> MakePieceWriter(FileInWork& file, const FileStamp& stamp);

    RunHooks& hooks_;
    std::uint32_t& total_;
    const RunSettings settings_;
    const RunLimits limits_;
    const Commits commits_;
    const Prepare prepare_;
    ReplacementJournal* const journal_;
    // A file read in pieces is written in pieces too.
    const bool streamPieces_;

    // With commits on the calling thread: the pairs as they stood when the
    // run started, read by every worker at once, the case flag read then,
    // and what the settings make of them.
    std::optional<FixedPairs> fixedPairs_;
    bool caseSensitive_ = false;
    // No pair holds a line break, so the substituted working text is still
    // in its own form (each line ending in CR LF) and is written as it is.
    bool keepWorkingForm_ = false;
    EarlierVisits visits_;  // in a dry run
    bool cancelled_ = false;

    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_, committedCv_;
    // Under mutex_: submitted and not yet in place, in list order.
    std::deque<Step> order_;
    std::map<Identity, std::size_t> inWork_;
    std::size_t filesInWork_ = 0;
    std::size_t bytesInWork_ = 0;
    std::uint64_t committed_ = 0;         // files put in place so far
    std::unique_ptr<FileInWork> failed_;  // nothing after it goes in place
    std::deque<FileInWork*> toWorkers_;
    // The piece writers whose writes are queued, and those in work.
    std::deque<PieceWriter*> pieceJobs_;
    std::vector<PieceWriter*> writing_;
    std::deque<std::function<void()>> besideJobs_;  // run also when the run ends
    bool quit_ = false;
    std::atomic<bool> stop_{false};  // the files in work stop at their next substitution
    std::vector<std::thread> workers_;
    std::thread committer_;
    bool alone_ = false;  // no thread could be started
};

// What RunSubstitution does over the list it was expanded from, with the
// same results, files, totals and events in the same order, all on the
// calling thread. What differs: the list is the one expanded before; the
// pairs and the case flag are read once, when the run starts, so the
// caller keeps them fixed; Pump is never called; and the cancel flag is
// asked on the calling thread while it waits, so the file in work stops a
// few milliseconds after the request, with the substitutions made so far,
// unless it is a large file with several pairs read in pieces: that one is
// finished first (see WorthPieces).
// A file reached again (same device and inode) is loaded only after the
// earlier result is in place. After a failure, or a cancel, nothing later
// is put in place and no temporary file is left.
bool RunPipelined(const ExpandedList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                  const RunSettings& settings, const RunLimits& limits = {});

}  // namespace wandlo
