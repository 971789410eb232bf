#include "engine/journal/JournalOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/journal/Journal.h"
#include "engine/platform/JournalFiles.h"

namespace wandlo {

JournalOriginals::JournalOriginals(std::function<void(const std::string& store)> recordStore)
    : recordStore_(std::move(recordStore))
{
}

std::string JournalOriginals::Resolve(const std::string& path)
{
    const auto [directory, name] = SplitPath(path);
    auto it = resolvedDirectories_.find(directory);
    if (it == resolvedDirectories_.end())
        it = resolvedDirectories_.emplace(directory, ResolvedDirectory(directory)).first;
    return JoinPath(it->second, name);
}

// The run's store on the file system of a file that the journal directory
// is not on; "" when none can be made there.
std::string JournalOriginals::StoreFor(const Replacement& file, const KeepingRun& run)
{
    const std::uint64_t device = file.original.Id().device;
    for (const auto& [dev, store] : stores_)
        if (dev == device)
            return store;
    const std::string store = MakeStore(SplitPath(Resolve(file.target)).first, device, run.number);
    if (!store.empty())
        recordStore_(store);
    stores_.emplace_back(device, store);
    return store;
}

std::string JournalOriginals::Keep(const Replacement& file, const KeepingRun& run, const std::string& name,
                                   std::uint64_t& bytes, std::uint64_t& device)
{
    const std::string inRun = JoinPath(run.directory, name);
    // A link is checked to be the original's inode, so on its file system;
    // a copy is made in the run's directory.
    device = run.journalDevice;
    if (file.originalCopy) {
        bytes = KeepWriteCopy(*file.originalCopy, file.target, run.journalDevice, inRun);
        return name;
    }
    bytes = file.original.Size();
    const Original from = OriginalOf(file.original, file.target);
    const std::string store = file.original.Id().device == run.journalDevice ? run.directory : StoreFor(file, run);
    if (!store.empty() && LinkChecked(from, JoinPath(store, name))) {
        device = file.original.Id().device;
        return store == run.directory ? name : JoinPath(store, name);
    }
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
