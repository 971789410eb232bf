/*
 * Owns descriptors, moves whole buffers through them and opens or inspects directories. Buffer
 * reads and writes, the data sync and the first try at a link-free directory open go through the
 * table from ActiveFileCalls, so changing an entry there redirects them; seeking, truncating and
 * the component walk call the system directly. Failures of these reads, writes and opens come back
 * as false or -1 with the cause in errno, which a caller has to save before any cleanup call can
 * overwrite it.
 */
#include "engine/platform/PosixFile.h"

#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wandlo {
namespace {

int OpenAt2(int directory, const char* path, const open_how& how)
{
#ifdef SYS_openat2
    return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
#else
    (void)directory, (void)path, (void)how;
    // The same error a kernel without the call gives, so OpenDirectoryWithoutLinks falls back to
    // its walk in both cases.
    errno = ENOSYS;
    return -1;
#endif
}

int OpenAt(int directory, const char* name, int flags, mode_t mode) { return ::openat(directory, name, flags, mode); }

}  // namespace

FileCalls SystemFileCalls()
{
    // The entries are matched by position, so their order has to follow the members of FileCalls.
    return {::read, ::write, ::fdatasync, ::close, ::renameat, ::readdir, OpenAt2, ::fstatat, OpenAt};
}

FileCalls& ActiveFileCalls()
{
    // One table for the whole process, built on the first call and handed out by reference, so a
    // change to it is seen by every later call.
    static FileCalls calls = SystemFileCalls();
    return calls;
}

void Fd::reset(int fd)
{
    // The result of this close is dropped; code that must know it takes the descriptor with
    // release() and closes it itself, as SyncReplacement does.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int Fd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool ReadUpTo(int fd, std::size_t size, std::string& out)
{
    out.clear();
    return AppendUpTo(fd, size, out);
}

bool AppendUpTo(int fd, std::size_t size, std::string& out)
{
    const FileCalls& calls = ActiveFileCalls();
    const std::size_t start = out.size();
    // Grown to the full size first so that reads land directly in the string, then cut to what
    // arrived: with 3 bytes held, size 10 and reads of 4 and 0, it ends at 7.
    out.resize(start + size);
    std::size_t used = 0;
    while (used < size) {
        const ssize_t n = calls.read(fd, out.data() + start + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A failed read leaves the caller's earlier content as it was, without the part
            // already read.
            out.resize(start);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(start + used);
    return true;
}

bool WriteAll(int fd, std::string_view bytes)
{
    const FileCalls& calls = ActiveFileCalls();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it is turned into an error
        // with a cause.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool OverwriteAndSync(int fd, std::string_view bytes)
{
    // The first step that fails stops the chain and leaves its errno; a failure midway can leave
    // new bytes followed by old ones.
    return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, bytes) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ActiveFileCalls().fdatasync(fd) == 0;
}

bool IsOwnDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

namespace {

// The walk where openat2 is missing: each component is opened by itself,
// O_NOFOLLOW, from the root (or the working directory) down.
int WalkWithoutLinks(const std::string& path)
{
    Fd at(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return -1;
    for (std::size_t start = 0; start < path.size();) {
        // For "/a//b" the parts are "", "a", "" and "b"; the last has no slash after it, so the
        // end of the path stands in and start moves past it, ending the loop.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        const int next = ::openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // O_PATH opens a link as itself, which O_DIRECTORY then refuses as no directory.
            const int cause = errno;
            struct stat st;
            const bool link = cause == ENOTDIR && ::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            errno = link ? ELOOP : cause;
            return -1;
        }
        at.reset(next);
    }
    // An O_PATH descriptor cannot be read, so the directory reached is opened again through
    // itself; read permission is thus needed only here, not on the directories passed through.
    return ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int OpenDirectoryWithoutLinks(const std::string& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = ActiveFileCalls().openat2(AT_FDCWD, path.c_str(), how);
    // Also refused by a filter of system calls that does not know it.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return WalkWithoutLinks(path);
}

void SyncDirectory(const std::string& path)
{
    const Fd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

int CreateTemporaryIn(int directory, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = NewTemporaryName();
        const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // Reached only after 100 names were all taken, so errno is still EEXIST.
    return -1;
}

}  // namespace wandlo
