#include "engine/Pipeline.h"

#include "engine/CodePage.h"
#include "engine/FileAccess.h"
#include "engine/Journal.h"
#include "engine/OwnLines.h"
#include "engine/TextFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace wandlo {
namespace {

// How often the calling thread asks for a cancel while it waits.
constexpr std::chrono::milliseconds kCancelPoll{2};

// The pairs as they stood when the run started, read by every worker at once.
class FixedPairs : public PairSource {
public:
    explicit FixedPairs(PairSource& from)
    {
        const std::size_t count = from.PairCount();
        for (std::size_t i = 0; i < count; ++i) {
            old_.push_back(from.OldLine(i));
            try {
                new_.push_back(from.NewLine(i));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                new_.emplace_back();  // a new line that cannot be fetched counts as empty
            }
        }
    }
    // No pair can then break or make a line end.
    bool HoldNoLineBreak() const
    {
        for (const auto* lines : {&old_, &new_})
            for (const std::string& line : *lines)
                if (line.find_first_of("\r\n") != std::string::npos)
                    return false;
        return true;
    }
    std::size_t PairCount() override { return old_.size(); }
    std::string OldLine(std::size_t i) override { return old_[i]; }
    const std::string& NewLine(std::size_t i) override { return new_[i]; }

private:
    std::vector<std::string> old_, new_;
};

// What a worker's substitution asks and tells: the fixed case flag, and
// the stop the calling thread sets when a cancel was requested.
class WorkerHooks : public RunHooks {
public:
    WorkerHooks(bool caseSensitive, const std::atomic<bool>& stop) : caseSensitive_(caseSensitive), stop_(stop) {}
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return stop_.load(std::memory_order_relaxed); }
    void ClearCancel() override {}

private:
    const bool caseSensitive_;
    const std::atomic<bool>& stop_;
};

using Identity = std::pair<dev_t, ino_t>;

// One file, from the moment the run reached it until it is put in place.
struct Job {
    std::string path;
    std::optional<Identity> identity;
    std::size_t size = 0;
    // Filled in by the worker; the calling thread reads them once `done`.
    bool skipped = false;      // it holds a NUL byte
    bool substituted = false;  // the pairs went over it
    bool stopped = false;      // by the cancel, with the substitutions made so far
    std::uint32_t substitutions = 0;
    std::string text;
    std::optional<PreparedWrite> write;
    std::exception_ptr failure;
    bool started = false;  // under the pipeline's mutex
    bool done = false;     // under the pipeline's mutex
};

// What the run meets, in list order.
struct Step {
    enum class Kind { Entry, Link, File, Failure };
    Kind kind;
    std::string text;  // the entry or the link
    std::unique_ptr<Job> job;
    std::exception_ptr failure;  // of the list itself
};

class Pipeline {
public:
    Pipeline(PairSource& pairs, RunHooks& hooks, std::uint32_t& total, const RunSettings& settings,
             const PipelineLimits& limits)
        : pairs_(pairs), hooks_(hooks), total_(total), settings_(settings), limits_(limits),
          caseSensitive_(hooks.CaseSensitive()), keepWorkingForm_(pairs_.HoldNoLineBreak())
    {
        const std::size_t workers = limits.workers > 0 ? limits.workers : 1;
        try {
            for (std::size_t i = 0; i < workers; ++i)
                workers_.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }

    // Whatever is still in work is dropped with its replacement.
    ~Pipeline() { Stop(); }

    bool Run(FileList& list);

private:
    bool Reach(const std::string& path);
    bool Drain();
    bool CommitReady();
    bool CommitFront();
    void Commit(Job& job);
    bool AFileInWorkFollows();
    bool Started(const Job& job);
    void WaitFor(const Job& job);
    void NoticeCancel();
    bool EndOnCancel();
    void Stop();
    void Work();
    void Process(Job& job);

    FixedPairs pairs_;
    RunHooks& hooks_;
    std::uint32_t& total_;
    const RunSettings settings_;
    const PipelineLimits limits_;
    const bool caseSensitive_;
    // The substituted working text is still in its own form (each line
    // ending in CR LF) and is written as it is, without a second look.
    const bool keepWorkingForm_;

    // The calling thread's own.
    std::deque<Step> steps_;
    std::map<Identity, std::size_t> inWork_;
    std::size_t filesInWork_ = 0;
    std::size_t bytesInWork_ = 0;
    bool cancelled_ = false;

    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_;
    std::deque<Job*> ready_;  // under mutex_
    bool quit_ = false;       // under mutex_
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

bool Pipeline::Run(FileList& list)
{
    const std::size_t count = list.Count();
    for (std::size_t i = 0; i < count; ++i) {
        // A failure while a file is put in place belongs where it happens; a
        // failure of the list itself waits until the files before it are done.
        std::exception_ptr commitFailure;
        bool stopped = false;
        try {
            std::string entry = list.Entry(i);
            steps_.push_back({Step::Kind::Entry, entry, nullptr, nullptr});
            stopped = ExpandEntry(
                entry,
                [&](const std::string& path) {
                    try {
                        return Reach(path);
                    } catch (...) {
                        commitFailure = std::current_exception();
                        return true;
                    }
                },
                [&](const std::string& path) { steps_.push_back({Step::Kind::Link, path, nullptr, nullptr}); });
        } catch (...) {
            if (commitFailure)
                std::rethrow_exception(commitFailure);
            steps_.push_back({Step::Kind::Failure, {}, nullptr, std::current_exception()});
            break;
        }
        if (commitFailure)
            std::rethrow_exception(commitFailure);
        if (stopped)
            return true;
    }
    return Drain();
}

// Everything reached so far, in order; true when the run stopped on a cancel.
bool Pipeline::Drain()
{
    while (!steps_.empty())
        if (CommitFront())
            return true;
    return cancelled_ && EndOnCancel();
}

// Hands the file to the workers once the files before it leave room, and
// after an earlier visit of the same file is in place; true when the run
// stopped on a cancel meanwhile.
bool Pipeline::Reach(const std::string& path)
{
    if (cancelled_)
        return Drain();
    auto job = std::make_unique<Job>();
    job->path = path;
    // Asked again after each file put in place, since that may give the
    // name another inode; unknown, it might be any of those in work.
    for (;;) {
        struct stat st;
        job->identity.reset();
        if (::stat(path.c_str(), &st) == 0) {
            job->identity = Identity{st.st_dev, st.st_ino};
            job->size = static_cast<std::size_t>(st.st_size);
        }
        if (steps_.empty() || (job->identity && !inWork_.count(*job->identity)))
            break;
        if (CommitFront())
            return true;
    }
    while (filesInWork_ > 0 && (filesInWork_ >= limits_.files || bytesInWork_ + job->size > limits_.bytes))
        if (CommitFront())
            return true;
    if (cancelled_)
        return Drain();
    if (job->identity)
        ++inWork_[*job->identity];
    ++filesInWork_;
    bytesInWork_ += job->size;
    Job* handed = job.get();
    steps_.push_back({Step::Kind::File, {}, std::move(job), nullptr});
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(handed);
    }
    workCv_.notify_one();
    return CommitReady();
}

// Hands on the steps at the front that need no waiting.
bool Pipeline::CommitReady()
{
    while (!steps_.empty()) {
        const Step& front = steps_.front();
        if (front.kind == Step::Kind::File) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!front.job->done)
                return false;
        }
        if (CommitFront())
            return true;
    }
    return false;
}

// Hands the first step on to the hooks, a file once its worker is done
// with it; true when the run is to stop on a cancel.
//
// A cancel stops the run at the first file in work when it was noticed,
// with the substitutions made so far, as if the request had come while
// the run worked on that file alone: the files before it, done already,
// are put in place; nothing after it is.
bool Pipeline::CommitFront()
{
    if (cancelled_ && steps_.front().kind != Step::Kind::File && !AFileInWorkFollows())
        return EndOnCancel();
    Step step = std::move(steps_.front());
    steps_.pop_front();
    switch (step.kind) {
    case Step::Kind::Entry:
        hooks_.EntryStarted(step.text);
        return false;
    case Step::Kind::Link:
        hooks_.LinkSkipped(step.text);
        return false;
    case Step::Kind::Failure:
        std::rethrow_exception(step.failure);
    case Step::Kind::File:
        break;
    }
    Job& job = *step.job;
    WaitFor(job);
    if (job.identity && --inWork_[*job.identity] == 0)
        inWork_.erase(*job.identity);
    --filesInWork_;
    bytesInWork_ -= job.size;
    if (cancelled_ && !Started(job))
        return EndOnCancel();
    Commit(job);
    if (!cancelled_ && hooks_.CancelRequested())
        NoticeCancel();
    return cancelled_ && job.stopped && EndOnCancel();
}

// The events of one file as the run on one thread has them, and its
// replacement put in place.
void Pipeline::Commit(Job& job)
{
    hooks_.FileStarted(job.path);
    if (job.skipped) {
        hooks_.FileSkipped(job.path);
        return;
    }
    for (std::uint32_t i = 0; i < job.substitutions; ++i)
        hooks_.TotalChanged(++total_);
    if (!job.substituted)
        std::rethrow_exception(job.failure);
    hooks_.FileSubstituted(job.path, job.text);
    if (job.failure)
        std::rethrow_exception(job.failure);
    if (job.write)
        CommitWholeFile(*job.write, ActiveRunJournal());
    hooks_.FileFinished(job.path, job.substitutions);
}

// After a cancel, the events before the next file count only when that
// file is in work and so is still to be put in place.
bool Pipeline::AFileInWorkFollows()
{
    for (const Step& step : steps_)
        if (step.kind == Step::Kind::File)
            return Started(*step.job);
    return false;
}

bool Pipeline::Started(const Job& job)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return job.started;
}

// Until the worker is done with the file, or, after a cancel, until it is
// clear that no worker will take it up.
void Pipeline::WaitFor(const Job& job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job.done && !(stop_ && !job.started)) {
        if (!cancelled_) {
            lock.unlock();
            if (hooks_.CancelRequested())
                NoticeCancel();
            lock.lock();
        }
        doneCv_.wait_for(lock, kCancelPoll, [&] { return job.done || (stop_ && !job.started); });
    }
}

// The files in work stop at their next substitution; no other file is taken up.
void Pipeline::NoticeCancel()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancelled_ = true;
}

bool Pipeline::EndOnCancel()
{
    hooks_.ClearCancel();
    return true;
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
        Process(*job);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        doneCv_.notify_all();
    }
}

// What SubstituteFile does up to the replacement.
void Pipeline::Process(Job& job)
{
    WorkerHooks hooks(caseSensitive_, stop_);
    std::uint32_t count = 0;
    try {
        FileStamp stamp;
        std::optional<std::string> text =
            settings_.keepLineEnds ? LoadOwnLines(job.path, &stamp) : LoadTextFile(job.path, &stamp);
        if (!text) {
            job.skipped = true;
            return;
        }
        job.stopped = SubstituteText(*text, pairs_, hooks, count);
        job.substitutions = count;
        job.substituted = true;
        job.text = std::move(*text);
        if (!settings_.writeFiles || (settings_.keepLineEnds && count == 0))
            return;
        job.write = settings_.keepLineEnds || keepWorkingForm_ ? PrepareWholeFile(job.path, job.text, &stamp)
                                                               : PrepareTextFile(job.path, job.text, &stamp);
    } catch (...) {
        job.substitutions = count;
        job.failure = std::current_exception();
    }
}

}  // namespace

bool RunPipelined(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                  const RunSettings& settings, const PipelineLimits& limits)
{
    if (list.Count() == 0 || pairs.PairCount() == 0)
        return false;
    total = 0;
    hooks.TotalChanged(total);
    // Chosen here, once, if it was not yet: the workers only read it.
    ActiveCodePage();
    Pipeline pipeline(pairs, hooks, total, settings, limits);
    return pipeline.Run(list);
}

}  // namespace wandlo
