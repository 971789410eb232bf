// The preview of --diff: what a run would change, as a unified diff that
// patch and git apply read. A substitution never adds or removes a line, so
// line i of a file pairs with line i of its result and no LCS is needed.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace wandlo::cli {

// Colour on a terminal only, and never when NO_COLOR (the variable's value,
// or null) is set to something.
bool DiffColourWanted(bool onTerminal, const char* noColour);

// The diff of one file from its bytes before and after; nothing when they
// are the same. The lines keep the file's own line ends; when the result
// ends its lines otherwise, a note says so instead of a diff of every line.
void WriteFileDiff(std::ostream& out, const std::string& path, std::string_view before, std::string_view after,
                   bool colour);

}  // namespace wandlo::cli
