// A large file read, substituted and written a piece at a time, so that it
// is never held whole: what wandlo-run's workers and the window's run
// share. The pieces give what the whole text gives, the same bytes and
// substitutions; with one pair also the same events and cancel.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/run/Substitution.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wandlo {

// No pair holding such a line can break or make a line end.
bool HoldsNoLineBreak(const std::string& line);

// The files that are worth reading in pieces, and for which the pieces
// give what the whole text gives. No pair holds a line break, so no match
// spans a line end, and every pair makes of a piece of whole lines what it
// makes of those lines in the whole text. With one pair a cancel leaves
// what it leaves in the whole text, the substitutions before it made and
// none after, and the case flag may change between any two searches. With
// several, each piece takes every pair before the next is read, so only a
// run whose case flag stays as it was for the whole file (`fixedCase`)
// reads it in pieces, and a cancel then takes effect after the file, which
// is finished whole.
bool WorthPieces(PairSource& pairs, std::size_t size, std::size_t pieceBytes, bool fixedCase);

class PieceWriter;

// Where a PieceWriter's writes run: on the workers of the run
// (OrderedCommitter). A writer has one call of WriteQueued queued or in
// work at a time, so its pieces are written in order.
class PieceJobs {
public:
    virtual ~PieceJobs() = default;
    // A worker calls writer.WriteQueued() once, soon.
    virtual void QueueWrites(PieceWriter& writer) = 0;
    // True when no worker has taken the call up yet; it is then dropped,
    // and the caller makes it.
    virtual bool TakeBackWrites(PieceWriter& writer) = 0;
    // Until no worker makes the call or will make it.
    virtual void WithdrawWrites(PieceWriter& writer) = 0;
};

// The streamed replacement of a file read in pieces. The pieces are
// written and the replacement synced as jobs of `jobs`, while the caller
// makes the next piece; a few pieces wait at most. Without `jobs`, the
// caller writes each piece as it takes it.
class PieceWriter {
public:
    // Once the last piece is written and the replacement synced, or the
    // write failed, `done` (on the thread that wrote the last piece) may
    // take the replacement or the failure. While the caller waits for
    // room, the Pump of `pumped` is called at its pump moments; without
    // it, the caller is one of the workers of `jobs` and writes the queued
    // pieces itself when no other worker has taken them up.
    using Done = std::function<void(std::optional<PreparedWrite>& write, std::exception_ptr failure)>;
    PieceWriter(const std::string& path, const FileStamp& stamp, PieceJobs* jobs = nullptr, Done done = {},
                RunHooks* pumped = nullptr);
    // Unfinished or not taken, the replacement is dropped.
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // The file is written in place, so there is nothing to stream to: the
    // caller holds the text whole and prepares it as usual.
    bool InPlace() const { return inPlace_; }
    // Takes the piece over (it is left empty or as it was); after a
    // failure, nothing more is written.
    void Take(std::string& piece, bool last);
    // Until the last piece is written and the replacement synced, or the
    // write failed: the replacement, unless `done` took it, or the failure.
    std::optional<PreparedWrite>& Wait();
    // After Wait.
    std::exception_ptr Failure() const { return failure_; }
    // The job: writes the pieces queued, in order. It must not allocate:
    // out of memory on a worker would end the program and leave the
    // replacement beside the file.
    void WriteQueued();

private:
    void Append(const std::string& piece, bool last);
    void Finished();
    bool WriteHereIfNotTaken(std::unique_lock<std::mutex>& lock);

    std::optional<PreparedWrite> write_;
    std::exception_ptr failure_;
    bool inPlace_ = false;
    PieceJobs* const jobs_;
    const Done done_;
    RunHooks* const pumped_;

    std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<std::pair<std::string, bool>> queue_;  // under mutex_
    std::vector<std::string> spare_;  // written pieces' buffers, under mutex_
    bool queued_ = false;    // a call of WriteQueued is queued or in work, under mutex_
    bool finished_ = false;  // under mutex_
    bool quit_ = false;      // under mutex_
};

// What a file read in pieces became.
struct Pieces {
    bool clean = false;  // false: it holds a NUL byte and is passed over
    bool stopped = false;  // by a cancel, with the substitutions made so far
    // The result, held whole when it was not streamed.
    std::string text;
    // The streamed replacement; after a failure too, which it then holds.
    std::unique_ptr<PieceWriter> writer;
    // A file that keeps its line ends, refused as its whole text is
    // (LineEndsWouldJoin), with the count the whole text counted before
    // the refusal; then there is no text and no writer.
    std::exception_ptr refusal;
};

// Reads the file in pieces of about `pieceBytes`, its working text or,
// with `settings.keepLineEnds`, its own bytes, and applies the pairs to
// each with `hooks` and `count` as SubstituteText does to the whole text
// (see WorthPieces). With `stream`, each piece goes to a PieceWriter (the
// one `makeWriter` makes, or one that writes on the caller's thread),
// unless the file is written in place; a writer that has failed takes no
// more. Without `stream`, the result is held whole unless
// `settings.wantsSubstitutedText` is false: then it is dropped piece by
// piece. A file that keeps its line ends gets its writer only at the first
// piece a pair matched in, and is then given the pieces before it read
// again; one in which no pair matched gets none. `count` counts on as the
// pieces are made, also in a file that is then passed over or fails, but
// for a refusal (see Pieces).
Pieces SubstituteInPieces(const std::string& path, std::size_t size, PairSource& pairs, RunHooks& hooks,
                          std::uint32_t& count, const RunSettings& settings, std::size_t pieceBytes, bool stream,
                          FileStamp& stamp,
                          const std::function<std::unique_ptr<PieceWriter>(const FileStamp&)>& makeWriter = {});

}  // namespace wandlo
