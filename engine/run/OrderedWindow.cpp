// Commits on the committer thread (the window): the caller's thread
// substitutes each file live and submits its text, the workers prepare it,
// and the committer puts the files in place in list order.
#include "engine/run/OrderedCommitter.h"

#include "engine/run/FilePieces.h"

#include <cassert>
#include <utility>

namespace wandlo {

bool OrderedCommitter::RunAndCommitAll(const std::function<bool()>& run)
{
    assert(commits_ == Commits::OnCommitterThread && settings_.writeFiles && !settings_.keepLineEnds);
    bool cancelled = false;
    try {
        cancelled = run();
    } catch (...) {
        CommitAllSubmitted();
        throw;
    }
    CommitAllSubmitted();
    return cancelled;
}

bool OrderedCommitter::SubstituteAndSubmit(const std::string& path, PairSource& pairs)
{
    if (alone_)
        return SubstituteFile(path, pairs, hooks_, total_, settings_);
    FileInWork turn;
    turn.path = path;
    bool waited = false;
    WaitForTurn(turn, waited);
    if (waited && hooks_.CancelRequested())
        return true;
    if (WindowInPieces(turn.size, pairs))
        return SubmitInPieces(path, turn.size, pairs);
    const std::uint32_t before = total_;
    FileStamp stamp;
    bool stopped = false;
    std::optional<std::string> text = LoadAndSubstitute(path, pairs, hooks_, total_, settings_, 0, stamp, stopped);
    if (!text)
        return false;
    SubmitText(path, std::move(*text), stamp);
    hooks_.FileFinished(path, total_ - before);
    return stopped;
}

void OrderedCommitter::SubmitText(const std::string& path, std::string&& text, const FileStamp& stamp)
{
    auto file = std::make_unique<FileInWork>();
    file->path = path;
    file->text = std::move(text);
    file->stamp = stamp;
    file->identity = Identity{stamp.device, stamp.inode};
    file->size = file->text.size();
    file->totalAfter = total_;
    Submit(std::move(file), true);
}

// Until the committer puts a file in place or fails, or else until the
// caller's next pump moment, when its events go through.
void OrderedCommitter::AwaitCommit(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t before = committed_;
    lock.unlock();
    const auto pumpAt = hooks_.NextPump();
    lock.lock();
    if (committedCv_.wait_until(lock, pumpAt, [&] { return committed_ != before || failed_; }))
        return;
    lock.unlock();
    hooks_.Pump();
    lock.lock();
}

void OrderedCommitter::ThrowIfFailed(std::unique_lock<std::mutex>& lock)
{
    if (!failed_)
        return;
    const std::unique_ptr<FileInWork> file = std::move(failed_);
    lock.unlock();
    ReplayFailure(*file);
}

// On the caller's thread, once the committer has stopped at `file`.
void OrderedCommitter::ReplayFailure(const FileInWork& file)
{
    StopThreads();
    order_.clear();
    inWork_.clear();
    filesInWork_ = 0;
    bytesInWork_ = 0;
    total_ = file.totalAfter;
    hooks_.FileStarted(file.path);
    hooks_.TotalChanged(total_);
    std::rethrow_exception(file.failure);
}

void OrderedCommitter::CommitAllSubmitted()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ThrowIfFailed(lock);
        if (order_.empty())
            return;
        AwaitCommit(lock);
    }
}

// The committer: each file once it is prepared, strictly in list order,
// until one fails or the run is over.
void OrderedCommitter::CommitInOrder()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        doneCv_.wait(lock, [&] { return quit_ || (!order_.empty() && order_.front().file->done); });
        if (quit_)
            return;
        FileInWork& front = *order_.front().file;
        lock.unlock();
        const bool committed = CommitPrepared(front);
        lock.lock();
        // Taken away only now, so that a visit of the same file waits
        // until this one is wholly in place.
        std::unique_ptr<FileInWork> file = std::move(order_.front().file);
        order_.pop_front();
        Release(*file);
        ++committed_;
        if (!committed)
            failed_ = std::move(file);
        committedCv_.notify_all();
        if (!committed)
            return;
        lock.unlock();
        file.reset();  // its text may be large
        lock.lock();
    }
}

// False, with the reason in the file, when it failed to be prepared or to
// be put in place.
bool OrderedCommitter::CommitPrepared(FileInWork& file)
{
    if (file.failure)
        return false;
    KeepReadyAhead(file, false);
    try {
        CommitWrite(file);
        return true;
    } catch (...) {
        file.failure = std::current_exception();
        return false;
    }
}

// As wandlo-run's workers decide it; the pieces are worth it only when they
// need not be held whole for the hooks.
bool OrderedCommitter::WindowInPieces(std::size_t size, PairSource& pairs)
{
    return streamPieces_ && WorthPieces(pairs, size, limits_.pieceBytes, false);
}

// What SubstituteFile does, with the same events, a piece at a time; the
// replacement is submitted while its writer may still be at work.
bool OrderedCommitter::SubmitInPieces(const std::string& path, std::size_t size, PairSource& pairs)
{
    hooks_.FileStarted(path);
    auto file = std::make_unique<FileInWork>();
    file->path = path;
    file->size = size;
    // Counted apart, and told as it goes: a file passed over, or failed,
    // after some pieces leaves the total as it was.
    std::uint32_t counted = total_;
    Pieces pieces;
    try {
        pieces = wandlo::SubstituteInPieces(path, size, pairs, hooks_, counted, settings_, limits_.pieceBytes, true,
                                            file->stamp,
                                            [&](const FileStamp& stamp) { return MakePieceWriter(*file, stamp); });
    } catch (...) {
        ShowTotalIfCounted(counted);
        throw;
    }
    if (!pieces.clean) {
        ShowTotalIfCounted(counted);
        hooks_.FileSkipped(path);
        return false;
    }
    if (pieces.refusal) {
        ShowTotalIfCounted(counted);
        std::rethrow_exception(pieces.refusal);
    }
    const std::uint32_t before = total_;
    total_ = counted;
    hooks_.FileSubstituted(path, pieces.text);
    if (pieces.writer && !pieces.writer->InPlace()) {
        file->writer = std::move(pieces.writer);
        file->identity = Identity{file->stamp.device, file->stamp.inode};
        file->totalAfter = total_;
        Submit(std::move(file), false);
    } else {
        SubmitText(path, std::move(pieces.text), file->stamp);
    }
    hooks_.FileFinished(path, total_ - before);
    return pieces.stopped;
}

// The live total shown goes back as well.
void OrderedCommitter::ShowTotalIfCounted(std::uint32_t counted)
{
    if (counted != total_)
        hooks_.TotalChanged(total_);
}

std::unique_ptr<PieceWriter> OrderedCommitter::MakePieceWriter(FileInWork& file, const FileStamp& stamp)
{
    auto done = [this, &file](std::optional<PreparedWrite>& write, std::exception_ptr failure) {
        file.write = std::move(write);
        file.failure = failure;
        MarkDone(file);
    };
    return std::make_unique<PieceWriter>(file.path, stamp, static_cast<PieceJobs*>(this), done, &hooks_);
}

}  // namespace wandlo
