// The engine's view of the Windows main window: the pairs read from the
// two boxes, the file list's entries, and the run's hooks on the window's
// controls.
#pragma once

#include "controls/windows/HListBox.h"
#include "engine/run/Substitution.h"
#include "form/PumpTicker.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace wandlo {

// The pairs, read from the two edits at the run's moments. The lines are
// read again only after a box changed (Changed).
class BoxPairs : public PairSource {
public:
    BoxPairs(HWND oldBox, HWND newBox) : oldBox_(oldBox), newBox_(newBox) {}
    // A box's text changed, by the user or by the program.
    void Changed() { read_ = false; }
    std::size_t PairCount() override { return Lines().first.size(); }
    std::string OldLine(std::size_t i) override;
    const std::string& NewLine(std::size_t i) override;

private:
    const std::pair<std::vector<std::string>, std::vector<std::string>>& Lines();

    HWND oldBox_, newBox_;
    bool read_ = false;
    std::pair<std::vector<std::string>, std::vector<std::string>> lines_;
    const std::string empty_;
};


// The file list's entries, read when the run asks.
class ListEntries : public FileList {
public:
    explicit ListEntries(const THListBox& list) : list_(list) {}
    std::size_t Count() override { return list_.Count(); }
    std::string Entry(std::size_t i) override;

private:
    const THListBox& list_;
};

// The run as the window shows it: the case option read, the current file
// and the total shown, messages let through every 15 ms or so, and the
// cancel flag.
class WindowHooks : public RunHooks {
public:
    // `show` puts a caption on a label of the form by its design name.
    WindowHooks(HWND caseOption, bool& cancel, std::function<void(const char*, const std::wstring&)> show)
        : caseOption_(caseOption), cancel_(cancel), show_(std::move(show))
    {
    }
    void StartRun() { ticker_.Start(); }
    // The total as it stands, shown.
    void EndRun();
    bool CaseSensitive() override;
    void FileStarted(const std::string& path) override;
    // Shown at the next pump: a caption at every substitution would cost
    // more than the substitution.
    void TotalChanged(std::uint32_t total) override { total_ = total; }
    void Pump() override;
    bool CancelRequested() override { return cancel_; }
    std::chrono::steady_clock::time_point NextPump() override { return ticker_.NextTick(); }
    void ClearCancel() override { cancel_ = false; }

private:
    void ShowTotal();

    HWND caseOption_;
    bool& cancel_;
    std::function<void(const char*, const std::wstring&)> show_;
    PumpTicker ticker_;
    std::uint32_t total_ = 0, shown_ = 0;
};

}  // namespace wandlo
