// What wandlo-run tells its user while a run goes on: progress on a
// terminal, the lines of -v, the preview of --diff and the warnings.
#pragma once

#include "cli/Options.h"
#include "engine/files/FileAccess.h"
#include "engine/run/Substitution.h"

#include <chrono>
#include <functional>
#include <csignal>
#include <set>
#include <string>

namespace wandlo::cli {

class RunReport : public RunHooks {
public:
    // `cancel` is the flag the stop signals set.
    RunReport(const Options& options, volatile std::sig_atomic_t& cancel);
    ~RunReport() override { EndProgress(); }

    bool CaseSensitive() override { return options_.caseSensitive; }
    void EntryStarted(const std::string& entry) override;
    void FileStarted(const std::string& path) override;
    void TotalChanged(std::uint32_t total) override;
    void Pump() override {}
    bool CancelRequested() override { return cancel_ != 0; }
    void ClearCancel() override { cancel_ = 0; }
    void FileSkipped(const std::string& path) override;
    void LinkSkipped(const std::string& path) override;
    void FileSubstituted(const std::string& path, const std::string& text) override;
    void FileFinished(const std::string& path, std::uint32_t substitutions) override;

    // The file started and not yet finished or passed over, "" for none.
    const std::string& FileInWork() const { return inWork_; }

    // A line on stderr, after the progress line is taken away.
    void Warn(const std::string& text);
    void EndProgress();

    // Also called at EntryStarted and FileStarted.
    std::function<void(const std::string& entry)> onEntryStarted;
    std::function<void()> onFileStarted;

private:
    void ShowProgress(bool fileChanged);
    bool ReachedBefore(const std::string& path);

    const Options& options_;
    volatile std::sig_atomic_t& cancel_;
    const bool progress_;
    const bool colour_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
    std::string current_;
    std::string inWork_;
    std::uint32_t total_ = 0;
    std::uint32_t ticks_ = 0;
    unsigned long filesDone_ = 0;
    bool repeat_ = false;  // the file in work was reached before
    std::set<InodeId> seen_;
};

}  // namespace wandlo::cli
