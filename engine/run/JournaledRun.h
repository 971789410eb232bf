// A run with its journal.
#pragma once

#include "engine/journal/Journal.h"
#include "engine/run/Substitution.h"

#include <cstdint>
#include <memory>
#include <string>

namespace wandlo {

// A run's journal from its start to its end, for the callers of a run: it
// starts a RunJournal (unless `enabled` is false) for the files `list`
// names (as it reads them now), which the run's settings take as their journal, and finishes it
// with `total` when it goes.
class JournaledRun {
public:
    JournaledRun(const std::string& project, FileList& list, const std::uint32_t& total, bool enabled = true);
    // For the files of a list expanded once for the journal and the run; a
    // failure of the list fails here, before the run, as the list above does.
    JournaledRun(const std::string& project, const ExpandedList& list, const std::uint32_t& total,
                 bool enabled = true);
    ~JournaledRun();
    JournaledRun(const JournaledRun&) = delete;
    JournaledRun& operator=(const JournaledRun&) = delete;

    // Why the run goes unjournaled, or a note on the journal's settings.
    const std::string& Warning() const { return warning_; }
    // None for a run without a journal.
    RunJournal* Journal() const { return journal_.get(); }
    // The run's journal, and the runs pruned for it to remove beside it.
    void AddTo(RunSettings& settings) const;

private:
    std::string warning_;
    std::unique_ptr<RunJournal> journal_;
    const std::uint32_t& total_;
};

}  // namespace wandlo
