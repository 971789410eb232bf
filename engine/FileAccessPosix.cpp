// POSIX file access.
#include "engine/FileAccess.h"

#include "engine/Failure.h"
#include "engine/Journal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace wandlo {
namespace {

// Closes on scope exit unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A file-size limit must end in an error, not kill the process.
void IgnoreFileSizeSignal()
{
    static const bool done = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the path that really gets written; a link cycle
// or a chain longer than the system allows fails.
std::string FinalTarget(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
            throw CannotCreate(path);
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        current = target[0] == '/' ? target : DirectoryOf(current) + "/" + target;
    }
    throw CannotCreate(path);
}

bool WriteAll(int fd, std::string_view bytes)
{
    const WriteCalls& calls = ActiveWriteCalls();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void CopyExtendedAttributes(const std::string& from, int to)
{
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got <= 0)
        return;
    for (ssize_t i = 0; i < got; i += static_cast<ssize_t>(std::string_view(names.data() + i).size()) + 1) {
        const char* name = names.data() + i;
        const ssize_t len = ::getxattr(from.c_str(), name, nullptr, 0);
        if (len < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(len));
        if (::getxattr(from.c_str(), name, value.data(), value.size()) == len)
            ::fsetxattr(to, name, value.data(), value.size(), 0);  // best effort, as cp -a
    }
}

bool RunningAsRoot()
{
    static const bool root = ::geteuid() == 0;
    return root;
}

mode_t DefaultMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file what the target has: owner first (as root), then
// the permission bits, since a change of owner clears set-user-ID bits.
void TakeOverAttributes(int tmp, const std::string& target, const struct stat* existing)
{
    if (!existing) {
        ::fchmod(tmp, DefaultMode());
        return;
    }
    if (RunningAsRoot())
        (void)!::fchown(tmp, existing->st_uid, existing->st_gid);
    else
        (void)!::fchown(tmp, static_cast<uid_t>(-1), existing->st_gid);
    ::fchmod(tmp, existing->st_mode & 07777);
    CopyExtendedAttributes(target, tmp);
}

// Reads to the end of the file, straight into `out`; `expected` is the size
// the file had when it was opened, but a file that grew is read whole.
bool ReadAll(int fd, std::string& out, std::size_t expected)
{
    std::size_t used = 0;
    out.resize(expected + 1);
    for (;;) {
        if (used == out.size())
            out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return true;
}

bool WriteAt0(int fd, std::string_view bytes)
{
    if (::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, bytes))
        return false;
    return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// For a file the temporary-file way cannot serve (several hard links, or a
// directory we may not create in): overwrite it where it is, and put the
// original bytes back if that fails. The new bytes go over the old ones
// before the file is cut, so the blocks the original needs stay allocated.
void WriteInPlace(const std::string& path, const std::string& target, std::string_view bytes,
                  ReplacementJournal* journal)
{
    Fd fd(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CannotCreate(path);
    std::string original;
    if (!ReadAll(fd.get(), original, static_cast<std::size_t>(st.st_size)))
        throw CannotCreate(path);
    // journal: the inode is overwritten, so the journal keeps a copy
    if (journal)
        journal->Keep({target, st, bytes, true, original});
    if (WriteAt0(fd.get(), bytes) && ActiveWriteCalls().close(fd.release()) == 0) {
        if (journal)
            journal->Replaced();  // journal
        return;
    }
    if (fd.get() < 0)
        fd.reset(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0)
        WriteAt0(fd.get(), original);
    throw StreamWriteError();
}

}  // namespace

std::string ReadWholeFile(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CannotOpen(path);
    std::string bytes;
    if (!ReadAll(fd.get(), bytes, static_cast<std::size_t>(st.st_size)))
        throw CannotOpen(path);
    return bytes;
}

void WriteWholeFile(const std::string& path, std::string_view bytes, ReplacementJournal* journal)
{
    IgnoreFileSizeSignal();
    const std::string target = FinalTarget(path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // No write bit for anyone is the read-only attribute; it holds for root too.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            throw CannotCreate(path);
        if (st.st_nlink > 1)
            return WriteInPlace(path, target, bytes, journal);
    }
    std::string tmpName = DirectoryOf(target) + "/." + NameOf(target) + ".wandlo-XXXXXX";
    Fd tmp(::mkostemp(tmpName.data(), O_CLOEXEC));
    if (tmp.get() < 0) {
        if (exists)
            return WriteInPlace(path, target, bytes, journal);
        throw CannotCreate(path);
    }
    TakeOverAttributes(tmp.get(), target, exists ? &st : nullptr);
    const WriteCalls& calls = ActiveWriteCalls();
    const bool written = WriteAll(tmp.get(), bytes);
    const bool closed = calls.close(tmp.release()) == 0;
    if (!written || !closed) {
        ::unlink(tmpName.c_str());
        throw StreamWriteError();
    }
    // journal: the original is kept right before the rename releases it
    if (journal && exists) {
        try {
            journal->Keep({target, st, bytes});
        } catch (...) {
            ::unlink(tmpName.c_str());
            throw;
        }
    }
    if (calls.rename(tmpName.c_str(), target.c_str()) != 0) {
        ::unlink(tmpName.c_str());
        throw CannotCreate(path);
    }
    if (journal && exists)
        journal->Replaced();  // journal
}

bool IsExistingFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

const WriteCalls& SystemWriteCalls()
{
    static const WriteCalls calls{::write, ::close, ::rename};
    return calls;
}

WriteCalls& ActiveWriteCalls()
{
    static WriteCalls calls = SystemWriteCalls();
    return calls;
}

}  // namespace wandlo
