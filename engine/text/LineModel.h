// The line model of target files, list files and box texts: a line ends at
// CR LF, at a CR without LF, or at an LF; the last line counts without a line
// end, and a line end at the very end opens no further, empty line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

std::vector<std::string> SplitLines(std::string_view bytes);

// Every line end made CR LF; nothing is added after the last line.
std::string NormaliseLineEnds(std::string bytes);

// The working text: every line followed by CR LF, the last one included.
// Takes its argument by value so that a text already in this form is kept
// without a copy.
std::string WorkingText(std::string bytes);

// The bytes before the first NUL.
std::string_view UpToFirstNul(std::string_view bytes);

}  // namespace wandlo
