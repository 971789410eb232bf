// Working on a file's own lines: the run that keeps each file's line ends
// takes the file's bytes as they are for its working text. No old or new
// line holds a line break, so no match spans or changes a line end, and the
// pairs find in the bytes exactly the matches, in the same order, that they
// find in the working text whose lines all end in CR LF.
#pragma once

#include "engine/files/FileAccess.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace wandlo {

// The file's bytes; nothing when it holds a NUL byte (no text file).
// `stamp`, when given, receives what the file was (see ReadWholeFile).
std::optional<std::string> LoadOwnLines(const std::string& path, FileStamp* stamp = nullptr);

// The file's bytes piece by piece, for a file too large to be held twice:
// each piece cut after an LF or right before a CR not followed by an LF (so
// no CR LF is torn apart and a line that a pair empties keeps the line ends
// around it in one piece), made of about `pieceSize` bytes of the file
// (more when a line is longer, held in room taken once for the rest),
// handed to `take` in order, `last` set on the last one. False, perhaps
// after some pieces, when the file holds a NUL byte (see LoadOwnLines).
bool LoadOwnLinePieces(const std::string& path, std::size_t pieceSize,
                       const std::function<void(std::string& piece, bool last)>& take, FileStamp* stamp = nullptr);

// Writes the bytes as they are; with `expected`, only over the very file
// that was loaded (see WriteWholeFile); through `journal`, when the run
// keeps one.
void SaveOwnLines(const std::string& path, const std::string& text, const FileStamp* expected = nullptr,
                  ReplacementJournal* journal = nullptr);

}  // namespace wandlo
