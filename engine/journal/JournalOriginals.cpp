#include "engine/journal/JournalOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"
#include "engine/journal/Journal.h"
#include "engine/platform/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

Failure CannotKeep(const std::string& path, int cause)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8("Das Original von "), path, cp.FromUtf8(" kann nicht im Journal aufbewahrt werden"),
                   cause);
}

// A file to keep: found by `name` in `directory`, it must still be the
// inode `checked` describes. `target` names it in messages.
struct Original {
    int directory;
    const std::string& name;
    const struct stat& checked;
    const std::string& target;
};

bool IsInode(const struct stat& st, const struct stat& checked)
{
    return st.st_dev == checked.st_dev && st.st_ino == checked.st_ino;
}

// Links the original to `to` and makes sure the link names the inode that
// was checked: false when the system will not link them (another mount, no
// links allowed), a failure when the file changed in between.
bool LinkChecked(const Original& from, const std::string& to)
{
    if (::linkat(from.directory, from.name.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    struct stat st;
    if (::lstat(to.c_str(), &st) != 0 || !IsInode(st, from.checked)) {
        ::unlink(to.c_str());
        throw CannotKeep(from.target, 0);
    }
    return true;
}

// Copies the original's content to the new file `to` and syncs it, since
// the original will be gone once replaced.
void CopyChecked(const Original& from, const std::string& to)
{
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
        const int cause = errno;
        ::unlink(to.c_str());
        throw CannotKeep(from.target, cause);
    }
}

// The top directory of the file system that holds `directory` (an
// absolute path without links).
std::string FileSystemTop(const std::string& directory, dev_t device)
{
    std::string top = directory;
    while (top != "/") {
        const std::string parent = DirectoryOf(top);
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

}  // namespace

JournalOriginals::JournalOriginals(std::function<void(const std::string& store)> recordStore)
    : recordStore_(std::move(recordStore))
{
}

std::string JournalOriginals::Resolve(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = DirectoryOf(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto it = resolvedDirectories_.find(directory);
    if (it == resolvedDirectories_.end()) {
        char buffer[PATH_MAX];
        it = resolvedDirectories_.emplace(directory, ::realpath(directory.c_str(), buffer) ? buffer : directory).first;
    }
    return it->second == "/" ? "/" + name : it->second + "/" + name;
}

// The run's store on the file system of a file that the journal directory
// is not on: ".wandlo-runs" at its top; "" when none can be made there.
std::string JournalOriginals::StoreFor(const Replacement& file, const KeepingRun& run)
{
    const dev_t device = file.original.st_dev;
    for (const auto& [dev, store] : stores_)
        if (dev == device)
            return store;
    std::string store;
    const std::string directory = DirectoryOf(Resolve(file.target));
    const std::string root = FileSystemTop(directory, device) + "/.wandlo-runs";
    ::mkdir(root.c_str(), 0700);
    struct stat st;
    if (IsOwnDirectory(root) && ::lstat(root.c_str(), &st) == 0 && st.st_dev == device) {
        std::string name = root + "/" + std::to_string(run.number) + "-XXXXXX";
        if (::mkdtemp(name.data())) {
            store = name;
            recordStore_(store);
        }
    }
    stores_.emplace_back(device, store);
    return store;
}

std::string JournalOriginals::Keep(const Replacement& file, const KeepingRun& run, const std::string& name,
                                   std::uint64_t& bytes)
{
    const std::string inRun = run.directory + "/" + name;
    if (file.originalCopy) {
        // The write's own copy lies in the state directory, which holds the
        // journal too, unless that could not be made.
        struct stat copy;
        if (::lstat(file.originalCopy->c_str(), &copy) != 0)
            throw CannotKeep(file.target, errno);
        bytes = static_cast<std::uint64_t>(copy.st_size);
        const Original from{AT_FDCWD, *file.originalCopy, copy, file.target};
        if (copy.st_dev != run.journalDevice || !LinkChecked(from, inRun))
            CopyChecked(from, inRun);
        return name;
    }
    bytes = static_cast<std::uint64_t>(file.original.st_size);
    const Original from{file.directory, file.name, file.original, file.target};
    const std::string store = file.original.st_dev == run.journalDevice ? run.directory : StoreFor(file, run);
    if (!store.empty() && LinkChecked(from, store + "/" + name))
        return store == run.directory ? name : store + "/" + name;
    CopyChecked(from, inRun);
    return name;
}

void JournalOriginals::SyncStores() const
{
    for (const auto& store : stores_)
        if (!store.second.empty())
            SyncDirectory(store.second);
}

}  // namespace wandlo
