// The workers' side of the pipelined run: what a worker does to each file
// it takes up, and the end of the workers.
#include "engine/run/PipelineWork.h"

#include "engine/run/FilePieces.h"
#include "engine/text/OwnLines.h"
#include "engine/text/TextFile.h"

#include <functional>
#include <system_error>
#include <utility>

namespace wandlo {
namespace {

// What a worker's substitution asks and tells: the fixed case flag, and
// the stop the calling thread sets when a cancel was requested; when the
// calling thread does the work itself, `askCaller` lets it look first.
class WorkerHooks : public RunHooks {
public:
    WorkerHooks(bool caseSensitive, const std::atomic<bool>& stop, std::function<void()> askCaller = {})
        : caseSensitive_(caseSensitive), stop_(stop), askCaller_(std::move(askCaller))
    {
    }
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override
    {
        if (askCaller_)
            askCaller_();
        return stop_.load(std::memory_order_relaxed);
    }
    void ClearCancel() override {}

private:
    const bool caseSensitive_;
    const std::atomic<bool>& stop_;
    const std::function<void()> askCaller_;
};

}  // namespace

// As many as the system lets it start, up to `count`: the run goes on with
// those it has, and without any the calling thread does each file's work.
void Pipeline::StartWorkers(std::size_t count)
{
    workers_.reserve(count);
    try {
        while (workers_.size() < count)
            workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // no room for another thread
    }
}

void Pipeline::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    stop_ = true;
    workCv_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

void Pipeline::Work()
{
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workCv_.wait(lock, [&] { return quit_ || (!stop_ && !ready_.empty()); });
            if (quit_)
                return;
            job = ready_.front();
            ready_.pop_front();
            job->started = true;
        }
        WorkerHooks hooks(caseSensitive_, stop_);
        Process(*job, hooks);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        doneCv_.notify_all();
    }
}

// A worker's work on the calling thread, when no worker could be started;
// true when the run stopped on a cancel.
bool Pipeline::WorkHere(Job& job)
{
    const auto askCaller = [this] {
        if (!cancelled_ && hooks_.CancelRequested())
            NoticeCancel();
    };
    askCaller();
    if (cancelled_)
        return Drain();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job.started = true;
    }
    WorkerHooks hooks(caseSensitive_, stop_, askCaller);
    Process(job, hooks);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job.done = true;
    }
    return CommitReady();
}

// What SubstituteFile does up to the replacement.
void Pipeline::Process(Job& job, RunHooks& hooks)
{
    std::uint32_t count = 0;
    try {
        FileStamp stamp;
        std::optional<std::string> text;
        if (InPieces(job)) {
            text = SubstituteInPieces(job, stamp, hooks, count);
        } else {
            text = settings_.keepLineEnds ? LoadOwnLines(job.path, &stamp) : LoadTextFile(job.path, &stamp);
            if (text && !ApplyEarlierPasses(*text, job.earlierPasses, pairs_, caseSensitive_, settings_.keepLineEnds))
                text.reset();
            if (text)
                job.stopped = SubstituteText(*text, pairs_, hooks, count);
        }
        if (!text) {
            job.skipped = true;
            return;
        }
        job.substitutions = count;
        job.substituted = true;
        job.text = std::move(*text);
        if (job.failure || job.write || !settings_.writeFiles || (settings_.keepLineEnds && count == 0))
            return;
        job.write = settings_.keepLineEnds || keepWorkingForm_ ? PrepareWholeFile(job.path, job.text, &stamp)
                                                               : PrepareTextFile(job.path, job.text, &stamp);
    } catch (...) {
        job.substitutions = count;
        job.failure = std::current_exception();
    }
}

// A file reached again in a dry run starts from its earlier passes, made on the whole text.
bool Pipeline::InPieces(const Job& job)
{
    return job.earlierPasses == 0 && WorthPieces(pairs_, settings_, job.size, limits_.pieceBytes);
}

// The working text with the pair applied, a piece at a time; nothing when
// the file holds a NUL byte.
std::optional<std::string> Pipeline::SubstituteInPieces(Job& job, FileStamp& stamp, RunHooks& hooks,
                                                        std::uint32_t& count)
{
    Pieces pieces;
    try {
        pieces = wandlo::SubstituteInPieces(job.path, job.size, pairs_, hooks, count, limits_.pieceBytes, streamPieces_,
                                            stamp);
    } catch (...) {
        count = 0;  // as when the file could not be read at all
        throw;
    }
    if (!pieces.clean)
        return std::nullopt;
    job.stopped = pieces.stopped;
    if (pieces.writer && !pieces.writer->InPlace()) {
        // Told as the whole text's failed write is: after the substitutions.
        job.write = std::move(pieces.writer->Wait());
        job.failure = pieces.writer->Failure();
    }
    return std::move(pieces.text);
}

}  // namespace wandlo
