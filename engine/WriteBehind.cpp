#include "engine/WriteBehind.h"

#include "engine/Journal.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace wandlo {
namespace {

// How often the caller may let its events through while a sync is awaited.
constexpr std::chrono::milliseconds kPumpEvery{5};

}  // namespace

// One file from the moment its text was handed on until it is in place.
struct WriteBehind::File {
    std::string path;
    std::string text;  // becomes the bytes the file is to hold
    FileStamp stamp;
    std::size_t size = 0;
    std::uint32_t totalAfter = 0;  // the run's total once this file was substituted
    std::optional<PreparedWrite> write;
    std::exception_ptr failure;
    bool prepared = false;  // under mutex_
};

WriteBehind::WriteBehind(RunHooks& hooks, std::uint32_t& total, const PipelineLimits& limits, Prepare prepare)
    : hooks_(hooks), total_(total), limits_(limits), prepare_(std::move(prepare))
{
    settings_.handText = [this](const std::string& path, std::string&& text, const FileStamp& stamp) {
        Hand(path, std::move(text), stamp);
    };
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i)
            workers_.emplace_back([this] { Work(); });
    } catch (...) {
        StopWorkers();
        throw;
    }
}

WriteBehind::~WriteBehind() { StopWorkers(); }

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
    if (WaitForRoom(path) && hooks_.CancelRequested())
        return true;
    return wandlo::SubstituteFile(path, pairs, hooks_, total_, settings_);
}

// Puts in place what is ready, then what must be before the file can be
// loaded; true when that meant waiting, and so letting events through.
bool WriteBehind::WaitForRoom(const std::string& path)
{
    CommitReady();
    bool waited = false;
    for (;;) {
        // Asked again after each file put in place, since that may give
        // the name another inode.
        std::size_t size = 0;
        const bool again = InWork(path, size);
        if (handed_.empty() ||
            (!again && handed_.size() < limits_.files && bytesHanded_ + size <= limits_.bytes))
            return waited;
        CommitFront();
        waited = true;
    }
}

// Whether the file the path names now is handed on and not yet in place;
// unknown, it might be any of them. `size` is what it holds now.
bool WriteBehind::InWork(const std::string& path, std::size_t& size) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return !handed_.empty();
    size = static_cast<std::size_t>(st.st_size);
    return std::any_of(handed_.begin(), handed_.end(), [&](const std::unique_ptr<File>& file) {
        return file->stamp.device == st.st_dev && file->stamp.inode == st.st_ino;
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
    File* handed = file.get();
    handed_.push_back(std::move(file));
    bytesHanded_ += handed->size;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        toPrepare_.push_back(handed);
    }
    workCv_.notify_one();
}

void WriteBehind::CommitReady()
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (handed_.empty() || !handed_.front()->prepared)
                return;
        }
        CommitFront();
    }
}

void WriteBehind::CommitFront()
{
    WaitUntilPrepared(*handed_.front());
    const std::unique_ptr<File> file = std::move(handed_.front());
    handed_.pop_front();
    bytesHanded_ -= file->size;
    if (file->failure)
        Fail(*file, file->failure);
    try {
        CommitWholeFile(*file->write, ActiveRunJournal());
    } catch (...) {
        Fail(*file, std::current_exception());
    }
}

void WriteBehind::WaitUntilPrepared(const File& file)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!preparedCv_.wait_for(lock, kPumpEvery, [&] { return file.prepared; })) {
        lock.unlock();
        hooks_.Pump();
        lock.lock();
    }
}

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
    while (!handed_.empty())
        CommitFront();
}

void WriteBehind::StopWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workCv_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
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
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            file->prepared = true;
        }
        preparedCv_.notify_all();
    }
}

}  // namespace wandlo
