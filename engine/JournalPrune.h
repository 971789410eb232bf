// Pruning the journal in two steps. Which old runs go is settled at once,
// before the next run starts: each is claimed (an exclusive lock on its
// manifest) and renamed to a ".prune-" name, which no listing takes for a
// run. Removing their originals, the slow part, may then go on beside the
// run; a removal cut short is finished by the next pruning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wandlo {

class JournalPruning {
public:
    // `doomed`: the renamed runs, each with the claim on its manifest (or
    // -1); `size`: the journal's size without them.
    JournalPruning(std::vector<std::pair<std::string, int>> doomed, std::uint64_t size);
    // Waits for the removal, or removes now when it was not started.
    ~JournalPruning();
    JournalPruning(const JournalPruning&) = delete;
    JournalPruning& operator=(const JournalPruning&) = delete;

    std::uint64_t Size() const { return size_; }
    // Removes the runs on a thread of its own.
    void RemoveBehind();
    // Returns once the runs are removed; removes them now if need be.
    void Wait();

private:
    void Remove();

    std::vector<std::pair<std::string, int>> doomed_;
    std::uint64_t size_;
    std::thread remover_;
};

// Settles what goes, oldest first: the runs beyond the newest `keep`, and
// more while the journal with `room` more bytes would exceed `limit`. A run
// still under way or being undone stays. Leftovers of a pruning cut short
// go too.
std::unique_ptr<JournalPruning> DecidePruning(const std::string& directory, std::size_t keep, std::uint64_t limit,
                                              std::uint64_t room);

// The same, removed at once; the journal's size afterwards.
std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room);

// Holds run `number` against pruning while it is undone (a shared lock on
// its manifest, which a pruning must claim exclusively); -1 when the run is
// no longer in the journal.
int HoldJournalRun(const std::string& directory, unsigned number);

}  // namespace wandlo
