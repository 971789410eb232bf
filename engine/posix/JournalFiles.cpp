/*
 * Gives the journal its POSIX file operations: making a place for kept originals, putting them
 * there, and writing and reading the manifest. Hard links cannot cross file systems, so MakeStore
 * puts a store under the top directory of the given device, and StoreDevice later confirms that it
 * still lies there. LinkChecked and CopyChecked compare the inode they reach with the one checked
 * earlier and throw CannotKeep when it differs. A ManifestFile takes an exclusive lock in Create
 * and keeps it until Close, and ManifestHeld probes for that lock.
 */
#include "engine/platform/JournalFiles.h"

#include "engine/base/CodePage.h"
#include "engine/files/KeptOriginals.h"
#include "engine/files/OwnDirectory.h"
#include "engine/journal/JournalStore.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace wandlo {

namespace {

// The journal's own directories: the state directory and its runs.
constexpr std::size_t kJournalOwned = 2;

// The top directory of the file system that holds `directory` (an
// absolute path without links).
std::string FileSystemTop(const std::string& directory, std::uint64_t device)
{
    std::string top = directory;
    // Climbs while the parent is still on `device`. With a file system mounted at /mnt/data,
    // /mnt/data/a/b climbs to /mnt/data and stops, since /mnt has another device number. A parent
    // that cannot be examined also ends the climb.
    while (top != "/") {
        const std::string parent = DirectoryOf(top);
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device)
            break;
        top = parent;
    }
    return top;
}

}  // namespace

std::string JournalStateDirectory() { return StateDirectories().front(); }

bool OpenJournalDirectory(const std::string& directory, bool make, std::string& problem)
{
    const Fd journal(OpenOwnDirectory(directory, kJournalOwned, make, problem));
    return journal.get() >= 0;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string JoinPath(const std::string& directory, const std::string& name)
{
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return {DirectoryOf(path), slash == std::string::npos ? path : path.substr(slash + 1)};
}

std::string ResolvedDirectory(const std::string& directory)
{
    char buffer[PATH_MAX];
    return ::realpath(directory.c_str(), buffer) ? buffer : directory;
}

std::string MakeStore(const std::string& directory, std::uint64_t device, unsigned number)
{
    const std::string root = FileSystemTop(directory, device) + "/.wandlo-runs";
    ::mkdir(root.c_str(), 0700);
    struct stat st;
    // The result of mkdir is not looked at, since the directory may already exist; this test
    // decides instead. lstat keeps a link from standing in for the directory, and the device must
    // match or later hard links into the store would fail.
    if (!IsOwnDirectory(root) || ::lstat(root.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device)
        return "";
    std::string name = root + "/" + std::to_string(number) + "-XXXXXX";
    // mkdtemp replaces the six X in place, so `name` then holds the real path: number 3 gives "3-"
    // and six chosen characters.
    return ::mkdtemp(name.data()) ? name : "";
}

std::optional<std::uint64_t> StoreDevice(const std::string& store)
{
    const std::string runs = DirectoryOf(store);
    const std::string top = DirectoryOf(runs);
    struct stat st, runsSt, topSt, aboveSt;
    // The layout must be the one MakeStore builds: store, runs directory and top all on one
    // device, with the top being "/" or a mount point, whose parent has another device number. A
    // store moved deeper into a file system fails the last test.
    if (!IsOwnDirectory(store) || !IsOwnDirectory(runs) || ::lstat(store.c_str(), &st) != 0 ||
        ::lstat(runs.c_str(), &runsSt) != 0 || ::lstat(top.c_str(), &topSt) != 0 ||
        ::lstat(DirectoryOf(top).c_str(), &aboveSt) != 0 || !S_ISDIR(topSt.st_mode) ||
        st.st_dev != runsSt.st_dev || runsSt.st_dev != topSt.st_dev ||
        (top != "/" && topSt.st_dev == aboveSt.st_dev))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

std::vector<std::string> NamesIn(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened gives an end iterator, so the result is empty, just as for
    // an empty directory.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    return names;
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool RenameDirectory(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<EntryFacts> EntryAt(const std::string& path)
{
    struct stat st;
    // lstat describes a link itself, so a link comes out as neither regular nor directory.
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    EntryFacts facts;
    facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    facts.regular = S_ISREG(st.st_mode);
    facts.directory = S_ISDIR(st.st_mode);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.links = static_cast<std::uint64_t>(st.st_nlink);
    facts.modified = static_cast<std::int64_t>(st.st_mtime);
    return facts;
}

bool ManifestFile::Create(const std::string& path)
{
    // O_EXCL refuses an existing name, a link included, so two writers cannot share one manifest.
    // The lock belongs to this open file and lasts until it is closed.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    struct stat st;
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &st) != 0)
        return false;
    device_ = st.st_dev;
    return true;
}

bool ManifestFile::Append(std::string_view bytes)
{
    // write may take only part of the bytes, so the loop goes on with the rest. After a failure,
    // the part already written stays in the file.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could turn forever without progress.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ManifestFile::SyncData() { return ActiveFileCalls().fdatasync(fd_) == 0; }

bool ManifestFile::Sync() { return ::fsync(fd_) == 0; }

std::uint64_t ManifestFile::Size() const
{
    struct stat st;
    // Zero stands for an empty file and for a failed fstat alike.
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void ManifestFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ManifestHeld(const std::string& path)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A shared lock is refused while a writer holds its exclusive one, but probes do not refuse
    // each other. Only EWOULDBLOCK counts as held; a missing manifest does not.
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool IsInode(const struct stat& st, const struct stat& checked)
{
    return st.st_dev == checked.st_dev && st.st_ino == checked.st_ino;
}

std::optional<InodeId> DirectoryOfOriginal(const CheckedOriginal& file)
{
    struct stat st;
    if (::fstatat(file.directory, DirectoryOf(file.name).c_str(), &st, 0) != 0)
        return std::nullopt;
    return InodeId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool LinkChecked(const Original& from, const std::string& to)
{
    // False means that no link was made and leaves a copy open to the caller. Flags of 0 link a
    // symbolic link itself, not its target.
    if (::linkat(from.directory, from.name.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    struct stat st;
    // The name may have come to mean another file since the check. Looking at the new link after
    // making it settles which inode was kept; testing the old name beforehand would leave a gap.
    if (::lstat(to.c_str(), &st) != 0 || !IsInode(st, from.checked)) {
        ::unlink(to.c_str());
        throw CannotKeep(from.target, 0);
    }
    return true;
}

void CopyChecked(const Original& from, const std::string& to)
{
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO put under the name from hanging the
    // open. The inode is then compared through the descriptor, so it is the one whose bytes are
    // read.
    const Fd in(::openat(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw CannotKeep(from.target, errno);
    if (!IsInode(st, from.checked))
        throw CannotKeep(from.target, 0);
    std::string bytes;
    if (!ReadUpTo(in.get(), static_cast<std::size_t>(st.st_size), bytes))
        throw CannotKeep(from.target, errno);
    const Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw CannotKeep(from.target, errno);
    if (!WriteAll(out.get(), bytes) || ActiveFileCalls().fdatasync(out.get()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int cause = errno;
        ::unlink(to.c_str());
        throw CannotKeep(from.target, cause);
    }
}

// The write's own copy lies in the state directory, which holds the
// journal too, unless that could not be made.
std::uint64_t KeepWriteCopy(const std::string& copy, const std::string& target, std::uint64_t journalDevice,
                            const std::string& to)
{
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0)
        throw CannotKeep(target, errno);
    const Original from{AT_FDCWD, copy, st, target};
    // On another device a link is bound to fail, so it is not tried. On the same one, a failed
    // link falls back to copying, but a differing inode throws out of LinkChecked and ends the
    // attempt.
    if (static_cast<std::uint64_t>(st.st_dev) != journalDevice || !LinkChecked(from, to))
        CopyChecked(from, to);
    return static_cast<std::uint64_t>(st.st_size);
}

ManifestRead ReadManifestFile(const std::string& path, std::string& text, int& cause)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0) {
        cause = errno;
        // With O_NOFOLLOW, a link as the last part of the path fails with ELOOP, which sets it
        // apart from a file that cannot be read.
        return errno == ENOENT ? ManifestRead::Missing : errno == ELOOP ? ManifestRead::Link : ManifestRead::Unreadable;
    }
    // O_NONBLOCK lets a FIFO open at once, to be turned away here. `cause` is left untouched, as
    // no error number explains this result.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ManifestRead::NotFile;
    if (!ReadUpTo(fd.get(), static_cast<std::size_t>(st.st_size), text)) {
        cause = errno;
        return ManifestRead::Unreadable;
    }
    return ManifestRead::Read;
}

bool ManifestTail(const std::string& path, std::size_t most, std::string& tail, std::uint64_t& size)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    // For 1000 bytes and `most` 300, reading starts at 700; a file of 200 bytes is read from 0,
    // and the tail then shrinks to those 200.
    const off_t from = st.st_size > static_cast<off_t>(most) ? st.st_size - static_cast<off_t>(most) : 0;
    tail.resize(most);
    const ssize_t n = ::pread(fd.get(), tail.data(), most, from);
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

// `path` must end in XXXXXX and receives the name that was made.
bool MakeNewDirectory(std::string& path) { return ::mkdtemp(path.data()) != nullptr; }

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

// rmdir refuses a directory that still has entries, so no contents are lost.
void RemoveEmptyDirectory(const std::string& path) { ::rmdir(path.c_str()); }

// Where the filesystem cannot refuse to replace, a plain rename does: it
// replaces only an empty directory, and a run's directory never is one.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL tells that the flag is not supported. Other errors, such as EEXIST for a taken name,
    // go back to the caller in errno.
    if (errno != EINVAL)
        return -1;
    return ::rename(from.c_str(), to.c_str());
}

std::uint64_t FreeSpace(const std::string& directory)
{
    struct statvfs vfs;
    if (::statvfs(directory.c_str(), &vfs) != 0)
        return 0;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes. Widening comes before the product so that it cannot overflow a
    // narrower type.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace wandlo
