#include "form/WindowRun.h"

#include "engine/files/TemporaryRecords.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"

#include <cassert>

namespace wandlo {

void WindowRun::Run(FileList& list, const std::string& project, const std::function<void(const std::string&)>& warn)
{
    struct Forget {
        OrderedCommitter*& committer;
        ~Forget() { committer = nullptr; }
    } forget{committer_};
    // What killed runs left beside their files goes first.
    RemoveStaleTemporaries();
    const JournaledRun journal(project.empty() ? kNoProject : project, list, total_);
    if (!journal.Warning().empty())
        warn(journal.Warning());  // the window stays as it is; the run goes on
    RunSettings settings;
    journal.AddTo(settings);
    settings.wantsSubstitutedText = false;  // the window shows no file's text
    OrderedCommitter committer(hooks_, total_, settings, WindowRunLimits(), OrderedCommitter::Commits::OnCommitterThread);
    committer_ = &committer;
    committer.RunAndCommitAll([&] {
        return RunSubstitution(list, pairs_, hooks_, total_, [this](const std::string& path) { Ersetzen(path); });
    });
}

bool WindowRun::Ersetzen(const std::string& path)
{
    assert(committer_);
    return committer_->SubstituteAndSubmit(path, pairs_);
}

}  // namespace wandlo
