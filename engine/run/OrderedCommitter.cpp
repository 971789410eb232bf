// The ordered, bounded part that both ways to commit share: the threads,
// the same-file gate, the room limits, the jobs and the in-order commit of
// a prepared file.
#include "engine/run/OrderedCommitter.h"

#include "engine/base/CodePage.h"
#include "engine/journal/JournalStore.h"
#include "engine/run/FilePieces.h"

#include <algorithm>
#include <system_error>

namespace wandlo {

OrderedCommitter::OrderedCommitter(RunHooks& hooks, std::uint32_t& total, const RunSettings& settings,
                                   const RunLimits& limits, Commits commits, Prepare prepare)
    : hooks_(hooks), total_(total), settings_(settings), limits_(limits), commits_(commits),
      prepare_(std::move(prepare)), journal_(settings.journal),
      streamPieces_(settings.writeFiles && !settings.wantsSubstitutedText)
{
    try {
        StartThreads();
        RemovePrunedRuns(settings.prunedRuns);
    } catch (...) {
        stop_ = true;
        StopThreads();
        throw;
    }
}

// Beside the run, on a worker; without one, here and now.
void OrderedCommitter::RemovePrunedRuns(const std::vector<std::string>& directories)
{
    if (directories.empty())
        return;
    if (alone_)
        return RemoveDoomed(directories);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        besideJobs_.push_back([directories] { RemoveDoomed(directories); });
    }
    workCv_.notify_one();
}

// The committer, when the commits are on a thread of their own, and as many
// workers as the system lets it start, up to the limit: the run goes on
// with those it has, and without any worker the caller's thread does each
// file's work.
void OrderedCommitter::StartThreads()
{
    const std::size_t workers = std::max<std::size_t>(limits_.workers, 1);
    workers_.reserve(workers);
    writing_.reserve(workers);  // a worker must not allocate to write pieces
    try {
        if (commits_ == Commits::OnCommitterThread)
            committer_ = std::thread([this] { CommitInOrder(); });
        while (workers_.size() < workers)
            workers_.emplace_back([this] { WorkOnFiles(); });
    } catch (const std::system_error&) {
        // no room for another thread
    }
    if (workers_.empty()) {
        StopThreads();
        alone_ = true;
    }
}

OrderedCommitter::~OrderedCommitter()
{
    stop_ = true;
    StopThreads();
    // While the mutex and the queues a piece writer may still take are there.
    order_.clear();
    failed_.reset();
}

void OrderedCommitter::StopThreads()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    if (committer_.joinable())
        committer_.join();
}

// Until the file may be submitted: an earlier visit of the same file is in
// place, and the files before it leave room. True when the run stopped on
// a cancel meanwhile; `waited` tells whether it had to wait.
bool OrderedCommitter::WaitForTurn(FileInWork& file, bool& waited)
{
    for (;;) {
        // Asked again after each file put in place, since that may give
        // the name another inode.
        StatFile(file);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (commits_ == Commits::OnCommitterThread) {
                ThrowIfFailed(lock);
                if (HasTurn(file))
                    return false;
                AwaitCommit(lock);
                waited = true;
                continue;
            }
            if (HasTurn(file))
                return false;
        }
        if (CommitFront())
            return true;
        waited = true;
    }
}

void OrderedCommitter::StatFile(FileInWork& file) const
{
    const std::optional<FileLook> look = LookUpFile(file.path);
    file.identity.reset();
    file.size = 0;
    if (look) {
        file.identity = look->id;
        file.size = static_cast<std::size_t>(look->size);
    }
}

// Under mutex_. A file whose identity is unknown might be any of those in work.
bool OrderedCommitter::HasTurn(const FileInWork& file) const
{
    if (order_.empty())
        return true;
    const bool room = filesInWork_ == 0 ||
        (filesInWork_ < limits_.files && bytesInWork_ + file.size <= limits_.bytes);
    return room && file.identity && !inWork_.count(*file.identity);
}

// After the files before it; to the workers unless its own writer prepares
// it (and may have done so already).
void OrderedCommitter::Submit(std::unique_ptr<FileInWork> file, bool toWorkers)
{
    // Dropped after the lock is let go, as its piece writer takes the mutex.
    std::unique_ptr<FileInWork> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        FileInWork& submitted = *file;
        order_.push_back({Step::Kind::File, {}, std::move(file), nullptr});
        bool counted = false;
        try {
            if (submitted.identity) {
                ++inWork_[*submitted.identity];
                counted = true;
            }
            if (toWorkers)
                toWorkers_.push_back(&submitted);
        } catch (...) {
            // Else the commit would wait for it; no worker knows it yet.
            if (counted && --inWork_[*submitted.identity] == 0)
                inWork_.erase(*submitted.identity);
            dropped = std::move(order_.back().file);
            order_.pop_back();
            throw;
        }
        ++filesInWork_;
        bytesInWork_ += submitted.size;
    }
    if (toWorkers)
        workCv_.notify_one();
    else
        doneCv_.notify_all();
}

// Under mutex_: the file leaves the gate and the room it took.
void OrderedCommitter::Release(const FileInWork& file)
{
    if (file.identity && --inWork_[*file.identity] == 0)
        inWork_.erase(*file.identity);
    --filesInWork_;
    bytesInWork_ -= file.size;
}

// The jobs of the run: the pieces queued first, since a file's maker
// waits for room for its next piece; a file only until a cancel; a job
// beside the files also at the end.
void OrderedCommitter::WorkOnFiles()
{
    for (;;) {
        FileInWork* file;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workCv_.wait(lock, [&] {
                return quit_ || !pieceJobs_.empty() || !besideJobs_.empty() || (!stop_ && !toWorkers_.empty());
            });
            if (!besideJobs_.empty() && (quit_ || pieceJobs_.empty())) {
                RunBeside(lock);
                continue;
            }
            if (quit_)
                return;
            if (!pieceJobs_.empty()) {
                WritePieces(lock);
                continue;
            }
            file = toWorkers_.front();
            toWorkers_.pop_front();
            file->started = true;
        }
        if (commits_ == Commits::OnCallingThread)
            LoadSubstituteAndPrepareOnWorker(*file);
        else
            PrepareText(*file);
        MarkDone(*file);
    }
}

void OrderedCommitter::WritePieces(std::unique_lock<std::mutex>& lock)
{
    PieceWriter* const writer = pieceJobs_.front();
    pieceJobs_.pop_front();
    writing_.push_back(writer);
    lock.unlock();
    writer->WriteQueued();
    lock.lock();
    writing_.erase(std::find(writing_.begin(), writing_.end(), writer));
    doneCv_.notify_all();
}

void OrderedCommitter::RunBeside(std::unique_lock<std::mutex>& lock)
{
    const std::function<void()> job = std::move(besideJobs_.front());
    besideJobs_.pop_front();
    lock.unlock();
    try {
        job();
    } catch (...) {
        // a removal cut short is finished by the next pruning
    }
    lock.lock();
}

void OrderedCommitter::QueueWrites(PieceWriter& writer)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pieceJobs_.push_back(&writer);
    }
    workCv_.notify_one();
}

bool OrderedCommitter::TakeBackWrites(PieceWriter& writer)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto queued = std::find(pieceJobs_.begin(), pieceJobs_.end(), &writer);
    if (queued == pieceJobs_.end())
        return false;
    pieceJobs_.erase(queued);
    return true;
}

void OrderedCommitter::WithdrawWrites(PieceWriter& writer)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto queued = std::find(pieceJobs_.begin(), pieceJobs_.end(), &writer);
    if (queued != pieceJobs_.end())
        pieceJobs_.erase(queued);
    doneCv_.wait(lock, [&] { return std::find(writing_.begin(), writing_.end(), &writer) == writing_.end(); });
}

void OrderedCommitter::PrepareText(FileInWork& file)
{
    try {
        file.write = prepare_(file.path, file.text, &file.stamp);
    } catch (...) {
        file.failure = std::current_exception();
    }
}

// Its `write` or `failure` is filled in: over to the committing side.
void OrderedCommitter::MarkDone(FileInWork& file)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        file.done = true;
    }
    doneCv_.notify_all();
}

// The file about to be put in place and the files done after it are kept
// in the journal now, so that one sync of it covers all their records.
void OrderedCommitter::KeepReadyAhead(FileInWork& front, bool frontOnly)
{
    if (!journal_ || front.failure || !front.write || !KeepAhead(*front.write, journal_) || frontOnly)
        return;
    std::vector<FileInWork*> ready;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Step& step : order_) {
            if (step.kind != Step::Kind::File || step.file.get() == &front)
                continue;
            if (!step.file->done)
                break;
            ready.push_back(step.file.get());
        }
    }
    for (FileInWork* next : ready)
        if (next->failure || (next->write && !KeepAhead(*next->write, journal_)))
            return;
}

void OrderedCommitter::CommitWrite(FileInWork& file) { CommitWholeFile(*file.write, journal_); }

}  // namespace wandlo
