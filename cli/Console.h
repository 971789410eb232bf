// What wandlo-run takes from and gives to its console: the arguments, the
// streams it writes to and whether a person watches them. One file per
// platform (cli/posix, cli/windows).
#pragma once

#include <string>
#include <vector>

namespace wandlo::cli {

enum class Stream { Out, Err };

// The arguments after the program's name, as bytes in the active code page.
// On Windows they are the system's own (UTF-16): with `exact`, one holding a
// character the code page lacks fails with a German message naming it;
// without, that character becomes "?".
std::vector<std::string> ProgramArguments(int argc, char** argv, bool exact);

// Makes std::cout and std::cerr show the program's texts (bytes in the
// locale's code page) as they are meant: on Windows a console gets them as
// characters, a file or pipe gets the bytes as they are, and stdin is read
// as it is.
void PrepareStandardStreams();

// True when a person watches the stream, so that a progress line and colours
// belong there.
bool IsTerminal(Stream stream);

}  // namespace wandlo::cli
