#include "cli/SystemFacts.h"

#include <cstdlib>
#include <fnmatch.h>
#include <malloc.h>
#include <sys/stat.h>

namespace wandlo::cli {

bool MatchesNameGlob(const std::string& glob, const std::string& name)
{
    return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

bool IsThereButNoFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

std::string LocalTimeText(std::time_t time)
{
    std::tm local{};
    char buffer[32];
    ::localtime_r(&time, &local);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string FullPath(const std::string& path)
{
    char* full = ::realpath(path.c_str(), nullptr);
    if (!full)
        return path;
    std::string resolved = full;
    std::free(full);
    return resolved;
}

// Every file takes and gives back buffers of its own size; keeping freed
// memory saves two system calls a file.
void KeepFreedMemory() { ::mallopt(M_TRIM_THRESHOLD, 32 << 20); }

}  // namespace wandlo::cli
