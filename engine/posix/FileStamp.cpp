// How a file that was read is recognised again when it is replaced.
#include "engine/platform/FileStamp.h"

#include <cstdlib>
#include <limits.h>
#include <unistd.h>

namespace wandlo {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string ResolvedPath(int fd, const std::string& path)
{
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), link, sizeof link);
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer counts as cut off. A pipe or socket gives a name such as "pipe:[77]", which the
    // leading slash rules out; both cases fall back to realpath.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof link && link[0] == '/')
        return std::string(link, static_cast<std::size_t>(n));
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

FileStamp StampOf(int fd, const struct stat& st, const std::string& path)
{
    return {ResolvedPath(fd, path), st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool Matches(const FileStamp& stamp, const struct stat& st, bool withChange)
{
    // Device and inode tell apart another file put under the same name; size and times show a
    // write into the same inode.
    return stamp.device == st.st_dev && stamp.inode == st.st_ino && stamp.size == st.st_size &&
           SameTime(stamp.modified, st.st_mtim) && (!withChange || SameTime(stamp.changed, st.st_ctim));
}

}  // namespace wandlo
