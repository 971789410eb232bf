#include "engine/run/JournaledRun.h"

#include <sys/stat.h>

namespace wandlo {

namespace {

// The bytes of the files the list names now, as a run would find them.
std::uint64_t ListedBytes(FileList& list)
{
    std::uint64_t bytes = 0;
    const std::size_t count = list.Count();
    for (std::size_t i = 0; i < count; ++i)
        ExpandEntry(list.Entry(i), [&](const std::string& path) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0)
                bytes += static_cast<std::uint64_t>(st.st_size);
            return false;
        });
    return bytes;
}

std::unique_ptr<RunJournal> StartFor(const std::string& project, FileList& list, std::string& warning)
{
    const JournalPlace place = DefaultJournalPlace(warning);
    std::string why;
    auto journal = RunJournal::Start(place, project, ListedBytes(list), why);
    if (!why.empty())
        warning = warning.empty() ? why : warning + "\n" + why;
    return journal;
}

}  // namespace

JournaledRun::JournaledRun(const std::string& project, FileList& list, const std::uint32_t& total, bool enabled)
    : journal_(enabled ? StartFor(project, list, warning_) : nullptr), total_(total)
{
}

void JournaledRun::AddTo(RunSettings& settings) const
{
    settings.journal = journal_.get();
    if (journal_)
        settings.prunedRuns = journal_->TakePrunedRuns();
}

JournaledRun::~JournaledRun()
{
    if (journal_)
        journal_->Finish(total_);
}

}  // namespace wandlo
