// The pipelined run's state and the pieces its two sides share: the
// calling thread hands out the files and puts them in place in list order
// (Pipeline.cpp); the workers load, substitute and prepare each file
// (PipelineWork.cpp). Internal to the engine.
#pragma once

#include "engine/run/EarlierPasses.h"
#include "engine/files/FileAccess.h"
#include "engine/run/FilePieces.h"
#include "engine/run/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace wandlo {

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
            if (!std::all_of(lines->begin(), lines->end(), HoldsNoLineBreak))
                return false;
        return true;
    }
    std::size_t PairCount() override { return old_.size(); }
    std::string OldLine(std::size_t i) override { return old_[i]; }
    const std::string& NewLine(std::size_t i) override { return new_[i]; }

private:
    std::vector<std::string> old_, new_;
};

using Identity = std::pair<dev_t, ino_t>;

// One file, from the moment the run reached it until it is put in place.
struct Job {
    std::string path;
    std::optional<Identity> identity;
    std::size_t size = 0;
    unsigned earlierPasses = 0;  // in a dry run, how often the run reached the file before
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
          caseSensitive_(hooks.CaseSensitive()), keepWorkingForm_(pairs_.HoldNoLineBreak()),
          streamPieces_(settings.writeFiles && !hooks.WantsSubstitutedText())
    {
        try {
            StartWorkers(limits.workers > 0 ? limits.workers : 1);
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
    void KeepReadyAhead(Job& job, ReplacementJournal* journal);
    bool AFileInWorkFollows();
    bool Started(const Job& job);
    void WaitFor(const Job& job);
    void NoticeCancel();
    bool EndOnCancel();
    void StartWorkers(std::size_t count);
    void Stop();
    void Work();
    bool WorkHere(Job& job);
    void Process(Job& job, RunHooks& hooks);
    bool InPieces(const Job& job);
    std::optional<std::string> SubstituteInPieces(Job& job, FileStamp& stamp, RunHooks& hooks, std::uint32_t& count);

    FixedPairs pairs_;
    RunHooks& hooks_;
    std::uint32_t& total_;
    const RunSettings settings_;
    const PipelineLimits limits_;
    const bool caseSensitive_;
    // The substituted working text is still in its own form (each line
    // ending in CR LF) and is written as it is, without a second look.
    const bool keepWorkingForm_;
    // A file read in pieces is written in pieces too.
    const bool streamPieces_;

    // The calling thread's own.
    std::deque<Step> steps_;
    std::map<Identity, std::size_t> inWork_;
    EarlierVisits visits_;  // in a dry run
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

}  // namespace wandlo
