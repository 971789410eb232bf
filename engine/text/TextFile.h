// Target files as working texts.
#pragma once

#include "engine/files/FileAccess.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace wandlo {

// The working text of a file; nothing when the file holds a NUL byte, since
// such a file is no text file and must not be rewritten. `stamp`, when
// given, receives what the file was (see ReadWholeFile).
std::optional<std::string> LoadTextFile(const std::string& path, FileStamp* stamp = nullptr);

// The working text of a file piece by piece, for a file too large to be
// held twice: the pieces of LoadOwnLinePieces in working form, made of about
// `pieceSize` bytes of the file (more when a line is longer), handed to
// `take` in order, `last` set on the last one. False, perhaps after some
// pieces, when the file holds a NUL byte (see LoadTextFile).
bool LoadTextPieces(const std::string& path, std::size_t pieceSize,
                    const std::function<void(std::string& piece, bool last)>& take, FileStamp* stamp = nullptr);

// Writes the text with CR LF after every line, the last one included; with
// `expected`, only over the very file that was loaded (see WriteWholeFile);
// through `journal`, when the run keeps one.
void SaveTextFile(const std::string& path, std::string text, const FileStamp* expected = nullptr,
                  ReplacementJournal* journal = nullptr);

// SaveTextFile's first step (see PrepareWholeFile): `text` becomes the
// bytes the file is to hold and must stay so until the write is committed.
PreparedWrite PrepareTextFile(const std::string& path, std::string& text, const FileStamp* expected = nullptr);

}  // namespace wandlo
