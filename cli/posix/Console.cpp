#include "cli/Console.h"

#include <unistd.h>

namespace wandlo::cli {

// The arguments come as bytes already, in whatever the caller's shell used.
std::vector<std::string> ProgramArguments(int argc, char** argv, bool)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// The streams take bytes as they are.
void PrepareStandardStreams() {}

bool IsTerminal(Stream stream) { return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0; }

}  // namespace wandlo::cli
