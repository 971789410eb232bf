#include "engine/run/Pipeline.h"

#include "engine/base/CodePage.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/run/PipelineWork.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace wandlo {
namespace {

// How often the calling thread asks for a cancel while it waits.
constexpr std::chrono::milliseconds kCancelPoll{2};

}  // namespace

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
                [&](const std::string& path) { steps_.push_back({Step::Kind::Link, path, nullptr, nullptr}); },
                list.NamedByUser(i));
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
    if (!settings_.writeFiles)
        job->earlierPasses = visits_.Count(path);
    if (job->identity)
        ++inWork_[*job->identity];
    ++filesInWork_;
    bytesInWork_ += job->size;
    Job* handed = job.get();
    steps_.push_back({Step::Kind::File, {}, std::move(job), nullptr});
    if (workers_.empty())
        return WorkHere(*handed);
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
    if (job.write) {
        ReplacementJournal* const journal = settings_.journal;
        KeepReadyAhead(job, journal);
        CommitWholeFile(*job.write, journal);
    }
    hooks_.FileFinished(job.path, job.substitutions);
}

// The file about to be put in place and the files done after it are kept
// in the journal now, so that one sync of it covers all their records.
void Pipeline::KeepReadyAhead(Job& job, ReplacementJournal* journal)
{
    if (!journal || !KeepAhead(*job.write, journal) || cancelled_)
        return;
    for (Step& step : steps_) {
        if (step.kind != Step::Kind::File)
            continue;
        Job& next = *step.job;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!next.done)
                return;
        }
        if (next.failure || (next.write && !KeepAhead(*next.write, journal)))
            return;
    }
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
