#include "engine/journal/JournalOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/journal/Journal.h"
#include "engine/platform/JournalFiles.h"
#include "engine/platform/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

// The top directory of the file system that holds `directory` (an
// absolute path without links).
std::string FileSystemTop(const std::string& directory, std::uint64_t device)
{
    std::string top = directory;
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
    const std::uint64_t device = file.original.Id().device;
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
        bytes = KeepWriteCopy(*file.originalCopy, file.target, run.journalDevice, inRun);
        return name;
    }
    bytes = file.original.Size();
    const Original from = OriginalOf(file.original, file.target);
    const std::string store = file.original.Id().device == run.journalDevice ? run.directory : StoreFor(file, run);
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
