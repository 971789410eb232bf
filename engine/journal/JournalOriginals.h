// Keeping a journaled run's originals. An original is kept by one link()
// of the replaced inode, so no byte is copied: into the run's directory
// when the file is on the journal's file system, else into a store of the
// run in a ".wandlo-runs" directory at the top of the file's own. It is
// copied only where no link can be made. A write in place hands over its
// durable copy of the original instead, which is kept the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wandlo {

struct Replacement;

// The run the originals are kept for.
struct KeepingRun {
    const std::string& directory;  // the run's directory
    unsigned number;               // names the run's stores
    std::uint64_t journalDevice;   // the file system the journal is on
};

class JournalOriginals {
public:
    // `recordStore` enters a store in the manifest before anything is put
    // in it, so that the store goes with the run even after a crash.
    explicit JournalOriginals(std::function<void(const std::string& store)> recordStore);

    // Keeps the original `file` replaces as `name` and returns where: that
    // name in the run's directory, or a path in a store. `bytes` gets what
    // it takes, `device` the file system it is kept on. Fails when it can
    // be neither linked nor copied, or is no longer the file that was
    // checked.
    std::string Keep(const Replacement& file, const KeepingRun& run, const std::string& name, std::uint64_t& bytes,
                     std::uint64_t& device);

    // The absolute path of `path`, its directory resolved, so that a file
    // is known by one name in every run.
    std::string Resolve(const std::string& path);

    // Syncs the stores' entries, best effort.
    void SyncStores() const;

private:
    std::string StoreFor(const Replacement& file, const KeepingRun& run);

    std::function<void(const std::string&)> recordStore_;
    std::vector<std::pair<std::uint64_t, std::string>> stores_;  // other file systems: their store, "" for none
    std::map<std::string, std::string> resolvedDirectories_;
};

}  // namespace wandlo
