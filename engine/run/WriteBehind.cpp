#include "engine/run/WriteBehind.h"

#include "engine/base/CodePage.h"
#include "engine/run/WriteBehindFile.h"
#include "engine/journal/Journal.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <sys/stat.h>
#include <utility>

namespace wandlo {
namespace {

// How often the caller may let its events through while a sync is awaited.
constexpr std::chrono::milliseconds kPumpEvery{5};

}  // namespace

WriteBehind::WriteBehind(RunHooks& hooks, std::uint32_t& total, ReplacementJournal* journal,
                         const PipelineLimits& limits, Prepare prepare)
    : hooks_(hooks), total_(total), limits_(limits), prepare_(std::move(prepare)), journal_(journal)
{
    settings_.handText = [this](const std::string& path, std::string&& text, const FileStamp& stamp) {
        Hand(path, std::move(text), stamp);
    };
    // Chosen here, once, if it was not yet: the threads' messages only read it.
    ActiveCodePage();
    try {
        StartThreads();
    } catch (...) {
        StopWorkers();
        throw;
    }
}

// The committer and as many workers as the system lets it start, up to the
// limit: the run goes on with those it has, and without the committer or
// any worker it writes each file itself, as the run on one thread does.
void WriteBehind::StartThreads()
{
    const std::size_t workers = std::max<std::size_t>(limits_.workers, 1);
    workers_.reserve(workers);
    try {
        committer_ = std::thread([this] { CommitInOrder(); });
        while (workers_.size() < workers)
            workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        if (workers_.empty()) {
            StopWorkers();
            alone_ = true;
        }
    }
}

WriteBehind::~WriteBehind()
{
    StopWorkers();
    handed_.clear();  // while the mutex a piece writer may still take is there
}

bool WriteBehind::Run(const std::function<bool()>& run)
{
    bool cancelled = false;
    try {
        cancelled = run();
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
    return cancelled;
}

bool WriteBehind::SubstituteFile(const std::string& path, PairSource& pairs)
{
    if (alone_) {
        RunSettings writeHere;
        writeHere.journal = journal_;
        return wandlo::SubstituteFile(path, pairs, hooks_, total_, writeHere);
    }
    std::optional<std::size_t> size;
    if (WaitForRoom(path, size) && hooks_.CancelRequested())
        return true;
    if (size && InPieces(*size, pairs))
        return SubstituteInPieces(path, *size, pairs);
    return wandlo::SubstituteFile(path, pairs, hooks_, total_, settings_);
}

// Until the files before it leave room and an earlier visit of the same
// file is in place; true when that meant waiting, and so letting events
// through; `size` is what the file held at the last look, if it was found.
// A failure among the files before it ends the run here.
bool WriteBehind::WaitForRoom(const std::string& path, std::optional<std::size_t>& size)
{
    bool waited = false;
    for (;;) {
        // Asked again after each file put in place, since that may give
        // the name another inode.
        struct stat st;
        const bool known = ::stat(path.c_str(), &st) == 0;
        size.reset();
        if (known)
            size = static_cast<std::size_t>(st.st_size);
        std::unique_lock<std::mutex> lock(mutex_);
        FailIfFailed(lock);
        const bool room = handed_.size() < limits_.files && bytesHanded_ + size.value_or(0) <= limits_.bytes;
        if (handed_.empty() || (room && !InWork(known ? &st : nullptr)))
            return waited;
        AwaitCommit(lock);
        waited = true;
    }
}

// Whether the file `now` found is handed on and not yet in place; unknown
// (none), it might be any of them.
bool WriteBehind::InWork(const struct stat* now) const
{
    if (!now)
        return !handed_.empty();
    return std::any_of(handed_.begin(), handed_.end(), [&](const std::unique_ptr<File>& file) {
        return file->stamp.device == now->st_dev && file->stamp.inode == now->st_ino;
    });
}

void WriteBehind::Hand(const std::string& path, std::string&& text, const FileStamp& stamp)
{
    auto file = std::make_unique<File>();
    file->path = path;
    file->text = std::move(text);
    file->stamp = stamp;
    file->size = file->text.size();
    file->totalAfter = total_;
    Queue(std::move(file), true);
}

// To the committer, after the files before it; first to the workers unless
// its own writer prepares it (and may have done so already).
void WriteBehind::Queue(std::unique_ptr<File> file, bool toWorkers)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handed_.push_back(std::move(file));
        try {
            if (toWorkers)
                toPrepare_.push_back(handed_.back().get());
        } catch (...) {
            handed_.pop_back();  // else the committer would wait for it
            throw;
        }
        bytesHanded_ += handed_.back()->size;
    }
    if (toWorkers)
        workCv_.notify_one();
    else
        preparedCv_.notify_all();
}

// Until the committer puts a file in place or fails, letting the caller's
// events through every few milliseconds meanwhile.
void WriteBehind::AwaitCommit(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t before = committed_;
    if (committedCv_.wait_for(lock, kPumpEvery, [&] { return committed_ != before || failed_; }))
        return;
    lock.unlock();
    hooks_.Pump();
    lock.lock();
}

void WriteBehind::FailIfFailed(std::unique_lock<std::mutex>& lock)
{
    if (!failed_)
        return;
    const std::unique_ptr<File> file = std::move(failed_);
    lock.unlock();
    Fail(*file, file->failure);
}

// On the run's thread, once the committer has stopped at `file`.
void WriteBehind::Fail(const File& file, std::exception_ptr failure)
{
    StopWorkers();
    handed_.clear();
    bytesHanded_ = 0;
    total_ = file.totalAfter;
    hooks_.FileStarted(file.path);
    hooks_.TotalChanged(total_);
    std::rethrow_exception(failure);
}

void WriteBehind::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        FailIfFailed(lock);
        if (handed_.empty())
            return;
        AwaitCommit(lock);
    }
}

void WriteBehind::StopWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workCv_.notify_all();
    preparedCv_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    if (committer_.joinable())
        committer_.join();
}

void WriteBehind::Work()
{
    for (;;) {
        File* file;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workCv_.wait(lock, [&] { return quit_ || !toPrepare_.empty(); });
            if (quit_)
                return;
            file = toPrepare_.front();
            toPrepare_.pop_front();
        }
        try {
            file->write = prepare_(file->path, file->text, &file->stamp);
        } catch (...) {
            file->failure = std::current_exception();
        }
        MarkPrepared(*file);
    }
}

// Its `write` or `failure` is filled in: over to the committer.
void WriteBehind::MarkPrepared(File& file)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        file.prepared = true;
    }
    preparedCv_.notify_all();
}

// The committer: each file once it is prepared, strictly in list order,
// until one fails or the run is over.
void WriteBehind::CommitInOrder()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        preparedCv_.wait(lock, [&] { return quit_ || (!handed_.empty() && handed_.front()->prepared); });
        if (quit_)
            return;
        File& front = *handed_.front();
        const std::vector<File*> ready = Ready();
        lock.unlock();
        KeepAheadOf(ready);
        const bool done = CommitFront(front);
        lock.lock();
        // Taken away only now, so that a visit of the same file waits
        // until this one is wholly in place.
        std::unique_ptr<File> file = std::move(handed_.front());
        handed_.pop_front();
        bytesHanded_ -= file->size;
        ++committed_;
        if (!done)
            failed_ = std::move(file);
        committedCv_.notify_all();
        if (!done)
            return;
        lock.unlock();
        file.reset();  // its text may be large
        lock.lock();
    }
}

// Under mutex_: the files at the front that are prepared, in order.
std::vector<WriteBehind::File*> WriteBehind::Ready() const
{
    std::vector<File*> ready;
    for (const std::unique_ptr<File>& file : handed_) {
        if (!file->prepared || file->failure)
            break;
        ready.push_back(file.get());
    }
    return ready;
}

// Their originals are kept in the journal now, so that one sync of it
// covers all their records.
void WriteBehind::KeepAheadOf(const std::vector<File*>& ready)
{
    if (!journal_)
        return;
    for (File* file : ready)
        if (file->write && !KeepAhead(*file->write, journal_))
            return;
}

// False, with the reason in the file, when it failed to be prepared or to
// be put in place.
bool WriteBehind::CommitFront(File& file)
{
    if (file.failure)
        return false;
    try {
        CommitWholeFile(*file.write, journal_);
        return true;
    } catch (...) {
        file.failure = std::current_exception();
        return false;
    }
}

}  // namespace wandlo
