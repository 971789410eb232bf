// A writer thread that runs out of memory must not take the program down
// and leave its temporary file beside the target. A binary of its own, as
// it replaces the global allocation.
#include "engine/run/FilePieces.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::atomic<bool> failOffThread{false};
std::thread::id testThread;

}  // namespace

// Small allocations fail on every thread but the test's while armed.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // both sides are replaced here
void* operator new(std::size_t n)
{
    if (failOffThread.load(std::memory_order_relaxed) && n < 256 && std::this_thread::get_id() != testThread)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace wandlo {
namespace {

class OnePair : public PairSource {
public:
    std::size_t PairCount() override { return 1; }
    std::string OldLine(std::size_t) override { return "a"; }
    const std::string& NewLine(std::size_t) override { return new_; }

private:
    const std::string new_ = "b";
};

class QuietHooks : public RunHooks {
public:
    bool CaseSensitive() override { return true; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}
};

// The writes on a thread of their own, as on a worker of the run.
class OneWorker : public PieceJobs {
public:
    OneWorker() : thread_([this] { Work(); }) {}
    ~OneWorker() override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void QueueWrites(PieceWriter& writer) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back(&writer);
        }
        changed_.notify_all();
    }
    bool TakeBackWrites(PieceWriter&) override { return false; }
    void WithdrawWrites(PieceWriter& writer) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.erase(std::remove(queued_.begin(), queued_.end(), &writer), queued_.end());
        changed_.wait(lock, [&] { return writing_ != &writer; });
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || !queued_.empty(); });
            if (quit_)
                return;
            writing_ = queued_.front();
            queued_.pop_front();
            lock.unlock();
            writing_->WriteQueued();
            lock.lock();
            writing_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PieceWriter*> queued_;
    PieceWriter* writing_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

// Small allocations fail on the worker that writes the pieces: the file
// fails, and nothing is put in place or left beside it. (Without a worker
// the caller's thread writes, where nothing fails.)
TEST(PieceWriterMemoryTest, AWriterOutOfMemoryFailsTheFileAndLeavesNoTemporaryFile)
{
    const test::TempDir dir;
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "a\r\n";
    const std::string path = dir.Write("f.txt", lines);
    OnePair pairs;
    QuietHooks hooks;
    std::uint32_t count = 0;
    FileStamp stamp;
    OneWorker worker;
    testThread = std::this_thread::get_id();
    failOffThread = true;
    Pieces pieces = SubstituteInPieces(path, lines.size(), pairs, hooks, count, RunSettings{}, 8, true, stamp,
                                       [&](const FileStamp& loaded) {
                                           // Pumped while it waits, the test's thread writes
                                           // nothing itself.
                                           return std::make_unique<PieceWriter>(path, loaded, &worker,
                                                                                PieceWriter::Done{}, &hooks);
                                       });
    ASSERT_TRUE(pieces.writer);
    const bool written = pieces.writer->Wait().has_value();
    failOffThread = false;
    EXPECT_EQ(written, !pieces.writer->Failure());
    pieces.writer.reset();
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(test::ReadBytes(path), lines);  // nothing was put in place
}

}  // namespace
}  // namespace wandlo
