// Commits on the calling thread (wandlo-run): the calling thread expands
// the list and submits each file, the workers load, substitute and prepare
// it, and the calling thread hands every event to the hooks and puts the
// files in place in list order.
#include "engine/run/OrderedCommitter.h"

#include "engine/journal/JournalStore.h"
#include "engine/run/FilePieces.h"
#include "engine/run/PairSubstitution.h"
#include "engine/text/OwnLines.h"

#include <cassert>
#include <chrono>
#include <new>
#include <utility>

namespace wandlo {
namespace {

// How long the calling thread waits for a file before it asks for a cancel
// again. The cancel flag is set by a signal handler, which can wake nothing
// that waits, so the wait has a deadline.
constexpr std::chrono::milliseconds kCancelAskedEvery{2};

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

FixedPairs::FixedPairs(PairSource& from)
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

bool FixedPairs::HoldNoLineBreak() const
{
    for (const auto* lines : {&old_, &new_})
        if (!std::all_of(lines->begin(), lines->end(), HoldsNoLineBreak))
            return false;
    return true;
}

bool OrderedCommitter::RunList(const ExpandedList& list, PairSource& pairs)
{
    assert(commits_ == Commits::OnCallingThread);
    fixedPairs_.emplace(pairs);
    caseSensitive_ = hooks_.CaseSensitive();
    keepWorkingForm_ = fixedPairs_->HoldNoLineBreak();
    for (const ExpandedList::Step& step : list.Steps()) {
        switch (step.kind) {
        case ExpandedList::Step::Kind::Entry:
            order_.push_back({Step::Kind::Entry, step.path, nullptr, nullptr});
            break;
        case ExpandedList::Step::Kind::Link:
            order_.push_back({Step::Kind::Link, step.path, nullptr, nullptr});
            break;
        case ExpandedList::Step::Kind::File:
            if (SubmitInTurn(step.path))
                return true;
            break;
        }
    }
    // A failure of the list itself waits until the files before it are done.
    if (list.Failure())
        order_.push_back({Step::Kind::Failure, {}, nullptr, list.Failure()});
    return CommitAll();
}

// Everything reached so far, in order; true when the run stopped on a cancel.
bool OrderedCommitter::CommitAll()
{
    while (!order_.empty())
        if (CommitFront())
            return true;
    return cancelled_ && EndOnCancel();
}

// Submits the file once it has its turn; true when the run stopped on a
// cancel meanwhile.
bool OrderedCommitter::SubmitInTurn(const std::string& path)
{
    if (cancelled_)
        return CommitAll();
    auto file = std::make_unique<FileInWork>();
    file->path = path;
    bool waited = false;
    if (WaitForTurn(*file, waited))
        return true;
    if (cancelled_)
        return CommitAll();
    if (!settings_.writeFiles)
        file->earlierPasses = visits_.Count(path);
    FileInWork& submitted = *file;
    Submit(std::move(file), !alone_);
    if (alone_)
        return WorkHere(submitted);
    return CommitReady();
}

// Commits the steps at the front that need no waiting.
bool OrderedCommitter::CommitReady()
{
    while (!order_.empty()) {
        const Step& front = order_.front();
        if (front.kind == Step::Kind::File) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!front.file->done)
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
bool OrderedCommitter::CommitFront()
{
    if (cancelled_ && order_.front().kind != Step::Kind::File && !AFileInWorkFollows())
        return EndOnCancel();
    // Waited for while it is still the run's: should the wait fail, the
    // file stays until the workers are stopped.
    if (order_.front().kind == Step::Kind::File)
        WaitUntilDone(*order_.front().file);
    Step step = std::move(order_.front());
    order_.pop_front();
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
    FileInWork& file = *step.file;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Release(file);
    }
    if (cancelled_ && !Started(file))
        return EndOnCancel();
    ReplayAndCommit(file);
    if (!cancelled_ && hooks_.CancelRequested())
        NoticeCancel();
    return cancelled_ && file.stopped && EndOnCancel();
}

// The events of one file as the run on one thread has them, and its
// replacement put in place.
void OrderedCommitter::ReplayAndCommit(FileInWork& file)
{
    hooks_.FileStarted(file.path);
    if (file.skipped) {
        hooks_.FileSkipped(file.path);
        return;
    }
    for (std::uint32_t i = 0; i < file.substitutions; ++i)
        hooks_.TotalChanged(++total_);
    if (!file.substituted)
        std::rethrow_exception(file.failure);
    hooks_.FileSubstituted(file.path, file.text);
    if (file.failure)
        std::rethrow_exception(file.failure);
    if (file.write) {
        KeepReadyAhead(file, cancelled_);
        CommitWrite(file);
    }
    hooks_.FileFinished(file.path, file.substitutions);
}

// After a cancel, the events before the next file count only when that
// file is in work and so is still to be put in place.
bool OrderedCommitter::AFileInWorkFollows()
{
    for (const Step& step : order_)
        if (step.kind == Step::Kind::File)
            return Started(*step.file);
    return false;
}

bool OrderedCommitter::Started(const FileInWork& file)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return file.started;
}

// Until the worker is done with the file, or, after a cancel, until it is
// clear that no worker will take it up.
void OrderedCommitter::WaitUntilDone(const FileInWork& file)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!file.done && !(stop_ && !file.started)) {
        if (!cancelled_) {
            lock.unlock();
            if (hooks_.CancelRequested())
                NoticeCancel();
            lock.lock();
        }
        doneCv_.wait_for(lock, kCancelAskedEvery, [&] { return file.done || (stop_ && !file.started); });
    }
}

// The files in work stop at their next substitution; no other file is taken up.
void OrderedCommitter::NoticeCancel()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancelled_ = true;
}

bool OrderedCommitter::EndOnCancel()
{
    hooks_.ClearCancel();
    return true;
}

// A worker's work on the calling thread, when no worker could be started;
// true when the run stopped on a cancel.
bool OrderedCommitter::WorkHere(FileInWork& file)
{
    const auto askCaller = [this] {
        if (!cancelled_ && hooks_.CancelRequested())
            NoticeCancel();
    };
    askCaller();
    if (cancelled_)
        return CommitAll();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        file.started = true;
    }
    WorkerHooks hooks(caseSensitive_, stop_, askCaller);
    LoadSubstituteAndPrepare(file, hooks);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        file.done = true;
    }
    return CommitReady();
}

void OrderedCommitter::LoadSubstituteAndPrepareOnWorker(FileInWork& file)
{
    WorkerHooks hooks(caseSensitive_, stop_);
    LoadSubstituteAndPrepare(file, hooks);
}

// What SubstituteFile does up to the replacement.
void OrderedCommitter::LoadSubstituteAndPrepare(FileInWork& file, RunHooks& hooks)
{
    std::uint32_t count = 0;
    try {
        FileStamp stamp;
        std::optional<std::string> text;
        if (InPieces(file)) {
            text = SubstituteInPieces(file, stamp, hooks, count);
        } else {
            text = settings_.keepLineEnds ? LoadOwnLines(file.path, &stamp) : LoadTextFile(file.path, &stamp);
            if (text &&
                !ApplyEarlierPasses(*text, file.earlierPasses, *fixedPairs_, caseSensitive_, settings_))
                text.reset();
            if (text)
                file.stopped = SubstituteFileText(file.path, *text, *fixedPairs_, hooks, count, *settings_.codePage);
        }
        if (!text) {
            file.skipped = true;
            return;
        }
        file.substitutions = count;
        file.substituted = true;
        file.text = std::move(*text);
        if (file.failure || file.write || !settings_.writeFiles || (settings_.keepLineEnds && count == 0))
            return;
        // Product pairs hold no line break (each is one line of a box).
        assert(settings_.keepLineEnds || keepWorkingForm_);
        file.write = PrepareWholeFile(file.path, file.text, &stamp);
    } catch (...) {
        file.substitutions = count;
        file.failure = std::current_exception();
    }
}

// A file reached again in a dry run starts from its earlier passes, made on
// the whole text. The case flag stays as the run read it.
bool OrderedCommitter::InPieces(const FileInWork& file)
{
    return file.earlierPasses == 0 && WorthPieces(*fixedPairs_, file.size, limits_.pieceBytes, true);
}

// The text with the pairs applied, a piece at a time; nothing when the file
// holds a NUL byte.
std::optional<std::string> OrderedCommitter::SubstituteInPieces(FileInWork& file, FileStamp& stamp, RunHooks& hooks,
                                                                std::uint32_t& count)
{
    Pieces pieces;
    try {
        pieces = wandlo::SubstituteInPieces(
            file.path, file.size, *fixedPairs_, hooks, count, settings_, limits_.pieceBytes, streamPieces_,
            stamp,
            [&](const FileStamp& loaded) {
                return std::make_unique<PieceWriter>(file.path, loaded, alone_ ? nullptr : static_cast<PieceJobs*>(this));
            });
    } catch (...) {
        count = 0;  // as when the file could not be read at all
        throw;
    }
    if (pieces.refusal)
        std::rethrow_exception(pieces.refusal);
    if (!pieces.clean)
        return std::nullopt;
    file.stopped = pieces.stopped;
    if (pieces.writer && !pieces.writer->InPlace()) {
        // Told as the whole text's failed write is: after the substitutions.
        file.write = std::move(pieces.writer->Wait());
        file.failure = pieces.writer->Failure();
    }
    return std::move(pieces.text);
}

bool RunPipelined(const ExpandedList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                  const RunSettings& settings, const RunLimits& limits)
{
    if (list.EntryCount() == 0 || pairs.PairCount() == 0) {
        RemoveDoomed(settings.prunedRuns);
        return false;
    }
    total = 0;
    hooks.TotalChanged(total);
    OrderedCommitter committer(hooks, total, settings, limits, OrderedCommitter::Commits::OnCallingThread);
    return committer.RunList(list, pairs);
}

}  // namespace wandlo
