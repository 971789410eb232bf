// The run as a window starts it, without a toolkit: the journal named by
// the project, the files substituted on the window's thread as the run
// reaches them and written by workers behind it, the totals counted.
#pragma once

#include "engine/run/Substitution.h"

#include <cstdint>
#include <functional>
#include <string>

namespace wandlo {

class OrderedCommitter;

class WindowRun {
public:
    // `pairs` and `hooks` are the window's; `total` is the form's total,
    // which the run counts on.
    WindowRun(PairSource& pairs, RunHooks& hooks, std::uint32_t& total) : pairs_(pairs), hooks_(hooks), total_(total) {}

    // One run over `list`, journaled as `project` (empty: no project). A
    // warning of the journal's goes to `warn` and the run goes on. What
    // fails is thrown once the files before it are in place.
    void Run(FileList& list, const std::string& project, const std::function<void(const std::string&)>& warn);

    // Called only by the run: the file is substituted here and its
    // replacement written, synced and put in place behind it.
    bool Ersetzen(const std::string& path);

private:
    PairSource& pairs_;
    RunHooks& hooks_;
    std::uint32_t& total_;
    OrderedCommitter* committer_ = nullptr;  // the run's, while one works
};

}  // namespace wandlo
