// Target files as working texts.
#pragma once

#include <optional>
#include <string>

namespace wandlo {

// The working text of a file; nothing when the file holds a NUL byte, since
// such a file is no text file and must not be rewritten.
std::optional<std::string> LoadTextFile(const std::string& path);

// Writes the text with CR LF after every line, the last one included,
// through the journal of the run under way.
void SaveTextFile(const std::string& path, std::string text);

}  // namespace wandlo
