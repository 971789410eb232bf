#include "engine/run/FilePieces.h"

#include "engine/base/Failure.h"
#include "engine/run/PairSubstitution.h"
#include "engine/text/OwnLines.h"
#include "engine/text/TextFile.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

namespace wandlo {
namespace {

// Pieces made ahead of the writer; each is about RunLimits::pieceBytes.
constexpr std::size_t kPiecesQueued = 3;

// The pairs as one file reads them: the count and each old line once, as
// the whole text reads them, however many pieces ask.
class OneFilePairs : public PairSource {
public:
    explicit OneFilePairs(PairSource& pairs) : pairs_(pairs) {}
    std::size_t PairCount() override
    {
        if (!count_)
            count_ = pairs_.PairCount();
        return *count_;
    }
    std::string OldLine(std::size_t i) override
    {
        const auto known = old_.find(i);
        return known != old_.end() ? known->second : old_.emplace(i, pairs_.OldLine(i)).first->second;
    }
    const std::string& NewLine(std::size_t i) override { return pairs_.NewLine(i); }

private:
    PairSource& pairs_;
    std::optional<std::size_t> count_;
    std::map<std::size_t, std::string> old_;
};

// The caller's hooks, with the case flag as the whole text has it: there
// the search after a piece's last match runs on into the next piece, in
// the mode asked before it, and finds that piece's first match. So the
// first search of each piece after the first takes the answer of the last
// search before it and asks nothing. For example, "a" over "xa" + "ya":
// the whole text asks three times, before the search that finds the first
// "a", before the one that finds the second and before the last, which
// finds none. The pieces ask before the first piece's "a" and before its
// search that runs out; the second piece's first search takes that answer
// and finds its "a", as the whole text's second search did; its last
// search asks.
//
// With `cancelAfterFile` a cancel is not asked for within the file: the
// caller asks after it.
class PieceHooks : public RunHooks {
public:
    PieceHooks(RunHooks& hooks, bool cancelAfterFile) : hooks_(hooks), cancelAfterFile_(cancelAfterFile) {}
    void NextPiece() { carry_ = asked_; }
    // The case flag of the last search.
    bool LastCaseSensitive() const { return caseSensitive_; }
    bool CaseSensitive() override
    {
        if (carry_) {
            carry_ = false;
            return caseSensitive_;
        }
        asked_ = true;
        return caseSensitive_ = hooks_.CaseSensitive();
    }
    void FileStarted(const std::string& path) override { hooks_.FileStarted(path); }
    void TotalChanged(std::uint32_t total) override { hooks_.TotalChanged(total); }
    void Pump() override { hooks_.Pump(); }
    bool CancelRequested() override { return !cancelAfterFile_ && hooks_.CancelRequested(); }
    void ClearCancel() override { hooks_.ClearCancel(); }

private:
    RunHooks& hooks_;
    const bool cancelAfterFile_;
    bool asked_ = false, carry_ = false, caseSensitive_ = false;
};

// The first pairs of the file: after one pair refused the file, only the
// pairs before it count on, as in the whole text, where the refusal ends
// the substitution and every earlier pair went over all of it.
class FirstPairs : public PairSource {
public:
    FirstPairs(PairSource& pairs, std::size_t count) : pairs_(pairs), count_(count) {}
    std::size_t PairCount() override { return count_; }
    std::string OldLine(std::size_t i) override { return pairs_.OldLine(i); }
    const std::string& NewLine(std::size_t i) override { return pairs_.NewLine(i); }

private:
    PairSource& pairs_;
    const std::size_t count_;
};

// A file that keeps its line ends, refused as its whole text is: by the
// lowest pair that would join line ends in some piece, at the first piece
// where it does. The whole text counts every substitution of the pairs
// before it, and its own up to the refusal. The pieces after the first
// refusal are still read, to count the pairs before the refusing one and
// to find a NUL byte, for which the file is passed over instead; nothing
// is written or held.
class Refusal {
public:
    bool Made() const { return by_.has_value(); }
    void Made(std::size_t pair, const std::vector<std::uint32_t>& perPair)
    {
        by_ = pair;
        count_ = perPair[pair];
    }
    // The pairs before the refusing one over a piece after the refusal.
    void CountOn(std::string& piece, PairSource& pairs, bool caseSensitive, std::vector<std::uint32_t>& perPair,
                 const CodePage& codePage)
    {
        if (*by_ == 0)
            return;
        FirstPairs before(pairs, *by_);
        UnseenPass quiet(caseSensitive);
        std::uint32_t unseen = 0;
        std::size_t pairAt = 0;
        try {
            SubstituteTextByPair(piece, before, quiet, unseen, codePage, perPair, pairAt);
        } catch (const LineEndsJoined&) {
            Made(pairAt, perPair);
        }
    }
    std::uint32_t Count(const std::vector<std::uint32_t>& perPair) const
    {
        std::uint32_t count = count_;
        for (std::size_t i = 0; i < *by_; ++i)
            count += perPair[i];
        return count;
    }

private:
    std::optional<std::size_t> by_;
    std::uint32_t count_ = 0;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFileUnchanged(const FileStamp& a, const FileStamp& b)
{
    return a.target == b.target && a.device == b.device && a.inode == b.inode && a.size == b.size &&
        SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// The first `bytes` of the file read again, in pieces of about
// `pieceBytes`, each handed to `take`; the file must still be the one
// `stamp` tells, unchanged.
void ReadStartAgain(const std::string& path, const FileStamp& stamp, std::size_t bytes, std::size_t pieceBytes,
                    const std::function<void(std::string& piece)>& take)
{
    FileStamp now;
    FileReader reader(path, &now);
    if (!SameFileUnchanged(now, stamp))
        throw CannotCreate(path, kChangedSinceRead);
    std::string piece;
    while (bytes > 0) {
        piece.clear();
        if (!reader.ReadMore(piece, std::min(bytes, pieceBytes)))
            throw CannotCreate(path, kChangedSinceRead);
        bytes -= piece.size();
        take(piece);
    }
}

}  // namespace

bool HoldsNoLineBreak(const std::string& line) { return line.find_first_of("\r\n") == std::string::npos; }

bool WorthPieces(PairSource& pairs, std::size_t size, std::size_t pieceBytes, bool fixedCase)
{
    if (size <= pieceBytes)
        return false;
    const std::size_t count = pairs.PairCount();
    if (count == 0 || (count > 1 && !fixedCase))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!HoldsNoLineBreak(pairs.OldLine(i)) || !HoldsNoLineBreak(pairs.NewLine(i)))
            return false;
    return true;
}

PieceWriter::PieceWriter(const std::string& path, const FileStamp& stamp, PieceJobs* jobs, Done done,
                         RunHooks* pumped)
    : jobs_(jobs), done_(std::move(done)), pumped_(pumped)
{
    try {
        write_ = PrepareStreamedFile(path, stamp);
    } catch (...) {
        failure_ = std::current_exception();
        return;
    }
    if (!write_->Streams()) {
        write_.reset();
        inPlace_ = true;
    } else {
        // WriteQueued must not allocate.
        spare_.reserve(kPiecesQueued + 1);
    }
}

PieceWriter::~PieceWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    if (jobs_)
        jobs_->WithdrawWrites(*this);
}

void PieceWriter::Take(std::string& piece, bool last)
{
    if (!jobs_)
        return Append(piece, last);
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.size() >= kPiecesQueued) {
        if (pumped_) {
            lock.unlock();
            const auto pumpAt = pumped_->NextPump();
            lock.lock();
            if (!taken_.wait_until(lock, pumpAt, [&] { return queue_.size() < kPiecesQueued; })) {
                lock.unlock();
                pumped_->Pump();
                lock.lock();
            }
        } else if (!WriteHereIfNotTaken(lock)) {
            taken_.wait(lock, [&] { return queue_.size() < kPiecesQueued; });
        }
    }
    queue_.emplace_back(std::move(piece), last);
    // A buffer of its own again, so that reading on takes no fresh pages.
    piece.clear();
    if (!spare_.empty()) {
        piece.swap(spare_.back());
        spare_.pop_back();
    }
    const bool queueWrites = !queued_;
    queued_ = true;
    lock.unlock();
    if (queueWrites)
        jobs_->QueueWrites(*this);
}

// A worker of the jobs waiting on its own pieces writes them itself when no
// other worker has taken them up: each worker may be making pieces.
bool PieceWriter::WriteHereIfNotTaken(std::unique_lock<std::mutex>& lock)
{
    if (!queued_)
        return false;
    lock.unlock();
    const bool here = jobs_->TakeBackWrites(*this);
    if (here)
        WriteQueued();
    lock.lock();
    return here;
}

std::optional<PreparedWrite>& PieceWriter::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_)
        if (pumped_ || !WriteHereIfNotTaken(lock))
            taken_.wait(lock, [&] { return finished_; });
    return write_;
}

void PieceWriter::Append(const std::string& piece, bool last)
{
    if (write_) {
        try {
            write_->Append(piece);
            if (last)
                write_->Finish();
        } catch (...) {
            failure_ = std::current_exception();
            write_.reset();
        }
    }
    if (last)
        Finished();
}

void PieceWriter::Finished()
{
    if (done_)
        done_(write_, failure_);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    taken_.notify_all();
}

void PieceWriter::WriteQueued()
{
    for (;;) {
        std::pair<std::string, bool> piece;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (quit_ || queue_.empty()) {
                queued_ = false;
                return;
            }
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        Append(piece.first, piece.second);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            piece.first.clear();
            if (spare_.size() < spare_.capacity())
                spare_.push_back(std::move(piece.first));
        }
        taken_.notify_all();
    }
}

Pieces SubstituteInPieces(const std::string& path, std::size_t size, PairSource& pairs, RunHooks& hooks,
                          std::uint32_t& count, const RunSettings& settings, std::size_t pieceBytes, bool stream,
                          FileStamp& stamp,
                          const std::function<std::unique_ptr<PieceWriter>(const FileStamp&)>& makeWriter)
{
    OneFilePairs filePairs(pairs);
    PieceHooks pieceHooks(hooks, filePairs.PairCount() > 1);
    const std::uint32_t countAtStart = count;
    // The leading pieces of a file that keeps its line ends in which no
    // pair matched, passed over: such a file is not written at all.
    std::size_t passedOver = 0;
    Pieces result;
    std::vector<std::uint32_t> perPair;
    Refusal refusal;
    // A run that writes nothing and shows no text keeps nothing.
    const bool dropPieces = !stream && !settings.wantsSubstitutedText;
    const auto keep = [&](std::string& piece, bool last) {
        if (result.writer && !result.writer->InPlace())
            return result.writer->Take(piece, last);
        if (dropPieces)
            return;
        if (result.text.empty() && last)
            return result.text.swap(piece);
        // Pages not written are not taken from the system.
        if (result.text.empty())
            result.text.reserve(size + size / 4);
        result.text += piece;
    };
    const auto substitute = [&](std::string& piece, bool last) {
        if (refusal.Made())
            return refusal.CountOn(piece, filePairs, pieceHooks.LastCaseSensitive(), perPair, *settings.codePage);
        std::size_t pairAt = 0;
        try {
            if (!result.stopped)
                result.stopped = SubstituteTextByPair(piece, filePairs, pieceHooks, count, *settings.codePage,
                                                      perPair, pairAt);
        } catch (const LineEndsJoined&) {
            refusal.Made(pairAt, perPair);
            result.writer.reset();
            std::string().swap(result.text);
            return;
        }
        pieceHooks.NextPiece();
        if (stream && settings.keepLineEnds && count == countAtStart) {
            passedOver += piece.size();
            return;
        }
        if (stream && !result.writer) {
            result.writer = makeWriter ? makeWriter(stamp) : std::make_unique<PieceWriter>(path, stamp);
            if (passedOver != 0)
                ReadStartAgain(path, stamp, passedOver, pieceBytes, [&](std::string& again) { keep(again, false); });
        }
        keep(piece, last);
    };
    result.clean = settings.keepLineEnds ? LoadOwnLinePieces(path, pieceBytes, substitute, &stamp)
                                         : LoadTextPieces(path, pieceBytes, substitute, &stamp);
    if (!result.clean)
        return {};  // a file that is passed over stops nothing and writes nothing
    if (refusal.Made()) {
        count = countAtStart + refusal.Count(perPair);
        Pieces refused;
        refused.clean = true;
        refused.refusal = std::make_exception_ptr(LineEndsWouldJoin(path));
        return refused;
    }
    return result;
}

}  // namespace wandlo
