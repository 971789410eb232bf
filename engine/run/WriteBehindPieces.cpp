// The window's run over a large file with one pair: read, substituted and
// written a piece at a time, as wandlo-run's workers do it.
#include "engine/run/WriteBehindFile.h"

#include <mutex>
#include <utility>

namespace wandlo {

// As wandlo-run's workers decide it; the pieces are worth it only when they
// need not be held whole for the hooks.
bool WriteBehind::InPieces(std::size_t size, PairSource& pairs)
{
    return settings_.writeFiles && !hooks_.WantsSubstitutedText() &&
        WorthPieces(pairs, settings_, size, limits_.pieceBytes);
}

// What SubstituteFile does, with the same events, a piece at a time; the
// replacement is handed on while its writer may still be at work.
bool WriteBehind::SubstituteInPieces(const std::string& path, std::size_t size, PairSource& pairs)
{
    hooks_.FileStarted(path);
    auto file = std::make_unique<File>();
    file->path = path;
    file->size = size;
    // Counted apart, and told as it goes: a file passed over, or failed,
    // after some pieces leaves the total as it was.
    std::uint32_t counted = total_;
    Pieces pieces;
    try {
        pieces = wandlo::SubstituteInPieces(path, size, pairs, hooks_, counted, limits_.pieceBytes, true, file->stamp,
                                            [&](const FileStamp& stamp) { return MakePieceWriter(*file, stamp); });
    } catch (...) {
        ShowTotalIfCounted(counted);
        throw;
    }
    if (!pieces.clean) {
        ShowTotalIfCounted(counted);
        hooks_.FileSkipped(path);
        return false;
    }
    const std::uint32_t before = total_;
    total_ = counted;
    hooks_.FileSubstituted(path, pieces.text);
    if (pieces.writer && !pieces.writer->InPlace()) {
        file->writer = std::move(pieces.writer);
        file->totalAfter = total_;
        Queue(std::move(file), false);
    } else {
        Hand(path, std::move(pieces.text), file->stamp);
    }
    hooks_.FileFinished(path, total_ - before);
    return pieces.stopped;
}

// The live total shown goes back as well.
void WriteBehind::ShowTotalIfCounted(std::uint32_t counted)
{
    if (counted != total_)
        hooks_.TotalChanged(total_);
}

std::unique_ptr<PieceWriter> WriteBehind::MakePieceWriter(File& file, const FileStamp& stamp)
{
    auto done = [this, &file](std::optional<PreparedWrite>& write, std::exception_ptr failure) {
        file.write = std::move(write);
        file.failure = failure;
        MarkPrepared(file);
    };
    return std::make_unique<PieceWriter>(file.path, stamp, done, [this] { hooks_.Pump(); });
}

}  // namespace wandlo
