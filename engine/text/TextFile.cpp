/*
 * Turns target files into working texts, whole or in pieces, and writes them back in that form.
 * Saving is preparing followed by committing, and a caller may do the two steps apart.
 */
#include "engine/text/TextFile.h"

#include "engine/text/LineModel.h"
#include "engine/text/OwnLines.h"

#include <cstring>
#include <string_view>

namespace wandlo {

std::optional<std::string> LoadTextFile(const std::string& path, FileStamp* stamp)
{
    std::string bytes = ReadWholeFile(path, stamp);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return WorkingText(std::move(bytes));
}

bool LoadTextPieces(const std::string& path, std::size_t pieceSize,
                    const std::function<void(std::string& piece, bool last)>& take, FileStamp* stamp)
{
    // No piece ends between a CR and its LF, so each can be converted alone; torn apart, the pair
    // would become two line ends.
    return LoadOwnLinePieces(
        path, pieceSize,
        [&](std::string& piece, bool last) {
            // A piece cut before a lone CR ends within a line: only the
            // file's end gets the last line's line end.
            piece = last ? WorkingText(std::move(piece)) : NormaliseLineEnds(std::move(piece));
            take(piece, last);
        },
        stamp);
}

void SaveTextFile(const std::string& path, std::string text, const FileStamp* expected, ReplacementJournal* journal)
{
    PreparedWrite write = PrepareTextFile(path, text, expected);
    CommitWholeFile(write, journal);
}

PreparedWrite PrepareTextFile(const std::string& path, std::string& text, const FileStamp* expected)
{
    // Converted before preparing, since the prepared write keeps only a view of these bytes;
    // SaveTextFile's own copy lives until the commit.
    text = WorkingText(std::move(text));
    return PrepareWholeFile(path, text, expected);
}

}  // namespace wandlo
