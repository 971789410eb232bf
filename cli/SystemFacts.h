// What wandlo-run asks the system beside the engine: one file per platform
// (cli/posix, cli/windows).
#pragma once

#include <ctime>
#include <string>

namespace wandlo::cli {

// Whether a directory name matches an --exclude glob: "*", "?" and
// "[...]" as the shell's patterns. On Windows, whose names know no case,
// without regard to case.
bool MatchesNameGlob(const std::string& glob, const std::string& name);

// True when `path` names something that is there but no ordinary file (a
// directory, a device, a FIFO).
bool IsThereButNoFile(const std::string& path);

// The local time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(std::time_t time);

// `path` absolute and with links resolved where the system can, or as it is
// when it cannot be found.
std::string FullPath(const std::string& path);

// Keeps memory freed by the run for the next files instead of returning it
// to the system after each one, where the allocator lets that be chosen.
void KeepFreedMemory();

}  // namespace wandlo::cli
