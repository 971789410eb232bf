#include "engine/JournalPrune.h"

#include "engine/JournalStore.h"
#include "engine/PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

constexpr const char* kPrunePrefix = ".prune-";

// The run's manifest, locked exclusively: -1 with `claimed` true when it
// has none (a run killed while it made its directory), -1 with `claimed`
// false when someone holds it.
int ClaimManifest(const std::string& path, bool& claimed)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    claimed = fd.get() < 0 ? errno == ENOENT : ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    return claimed ? fd.release() : -1;
}

// Renames the run out of the listing, to a name no one else uses; "" when
// it is gone already (another pruning took it).
std::string RenameForRemoval(const std::string& directory, unsigned number)
{
    const std::string from = RunDirectory(directory, number);
    const std::string base = directory + "/" + kPrunePrefix + std::to_string(number);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string to = attempt ? base + "-" + std::to_string(attempt) : base;
        if (::rename(from.c_str(), to.c_str()) == 0)
            return to;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return "";
    }
}

// Removes a run renamed for removal: first the stores its manifest names
// on other file systems, then its directory, so a removal cut short still
// finds them next time.
void RemoveRenamedRun(const std::string& path, int claim)
{
    Fd manifest(claim);
    if (manifest.get() < 0) {
        bool claimed = false;
        manifest.reset(ClaimManifest(ManifestPath(path), claimed));
        if (!claimed)
            return;  // another pruning removes it
    }
    std::error_code ignored;
    std::string text;
    struct stat st;
    JournalRun run;
    if (manifest.get() >= 0 && ::fstat(manifest.get(), &st) == 0 &&
        ReadUpTo(manifest.get(), static_cast<std::size_t>(st.st_size), text)) {
        ReadManifest(text, run);
        for (const std::string& store : run.stores)
            std::filesystem::remove_all(store, ignored);
    }
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::pair<std::string, int>> LeftoversOfPruning(const std::string& directory)
{
    std::vector<std::pair<std::string, int>> left;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        if (entry.path().filename().string().rfind(kPrunePrefix, 0) == 0)
            left.emplace_back(entry.path().string(), -1);
    return left;
}

}  // namespace

JournalPruning::JournalPruning(std::vector<std::pair<std::string, int>> doomed, std::uint64_t size)
    : doomed_(std::move(doomed)), size_(size)
{
}

JournalPruning::~JournalPruning() { Wait(); }

void JournalPruning::RemoveBehind()
{
    if (!remover_.joinable() && !doomed_.empty())
        remover_ = std::thread([this] { Remove(); });
}

void JournalPruning::Wait()
{
    if (remover_.joinable())
        remover_.join();
    else
        Remove();
}

void JournalPruning::Remove()
{
    for (const auto& [path, claim] : doomed_) {
        try {
            RemoveRenamedRun(path, claim);
        } catch (...) {
            // what is left the next pruning finds
        }
    }
    doomed_.clear();
}

std::unique_ptr<JournalPruning> DecidePruning(const std::string& directory, std::size_t keep, std::uint64_t limit,
                                              std::uint64_t room)
{
    std::vector<std::pair<std::string, int>> doomed = LeftoversOfPruning(directory);
    struct Entry {
        unsigned number;
        std::uint64_t bytes;
        bool running;
    };
    std::vector<Entry> runs;
    std::uint64_t total = 0;
    for (unsigned number : JournalRunNumbers(directory)) {
        bool running = false;
        const std::uint64_t bytes = JournalRunBytes(directory, number, running);
        runs.push_back({number, bytes, running});
        total += bytes;
    }
    std::size_t count = runs.size();
    for (const Entry& run : runs) {
        if (count <= keep && total + room <= limit)
            break;
        bool claimed = false;
        const int claim = run.running ? -1 : ClaimManifest(ManifestPath(RunDirectory(directory, run.number)), claimed);
        if (!claimed)
            continue;  // under way, or being undone
        const std::string renamed = RenameForRemoval(directory, run.number);
        if (!renamed.empty())
            doomed.emplace_back(renamed, claim);
        else if (claim >= 0)
            ::close(claim);
        total -= run.bytes;
        --count;
    }
    return std::make_unique<JournalPruning>(std::move(doomed), total);
}

std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room)
{
    return DecidePruning(directory, keep, limit, room)->Size();
}

int HoldJournalRun(const std::string& directory, unsigned number)
{
    const std::string path = ManifestPath(RunDirectory(directory, number));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        return -1;
    // A pruning may have renamed and removed it between the open and the lock.
    struct stat held, named;
    if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
        return -1;
    return fd.release();
}

}  // namespace wandlo
