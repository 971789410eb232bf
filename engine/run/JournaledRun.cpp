/*
 * Ties a journal to an object's lifetime: construction sizes the list and starts it, AddTo lends
 * it to the settings, and destruction finishes it.
 */
#include "engine/run/JournaledRun.h"

namespace wandlo {

namespace {

// The bytes of the files the list names, as a run would find them.
std::uint64_t ListedBytes(const ExpandedList& list)
{
    if (list.Failure())
        std::rethrow_exception(list.Failure());
    return list.Bytes();
}

std::unique_ptr<RunJournal> StartFor(const std::string& project, const ExpandedList& list, std::string& warning)
{
    const JournalPlace place = DefaultJournalPlace(warning);
    std::string why;
    // ListedBytes throws a failed list's error before Start is entered.
    auto journal = RunJournal::Start(place, project, ListedBytes(list), why);
    if (!why.empty())
        warning = warning.empty() ? why : warning + "\n" + why;
    return journal;
}

}  // namespace

// warning_ is filled while journal_ is initialised, so it must stay declared before it.
JournaledRun::JournaledRun(const std::string& project, FileList& list, const std::uint32_t& total, bool enabled)
    : journal_(enabled ? StartFor(project, ExpandedList(list), warning_) : nullptr), total_(total)
{
}

JournaledRun::JournaledRun(const std::string& project, const ExpandedList& list, const std::uint32_t& total,
                           bool enabled)
    : journal_(enabled ? StartFor(project, list, warning_) : nullptr), total_(total)
{
}

void JournaledRun::AddTo(RunSettings& settings) const
{
    // A borrowed pointer: this object must outlive the run that uses these settings.
    settings.journal = journal_.get();
    if (journal_)
        settings.prunedRuns = journal_->TakePrunedRuns();
}

JournaledRun::~JournaledRun()
{
    // Reads the caller's total as it stands now, also when an exception unwinds.
    if (journal_)
        journal_->Finish(total_);
}

}  // namespace wandlo
