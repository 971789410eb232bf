/*
 * Feeds a run from the main window and shows its progress there. Pairs come from the two boxes and
 * entries from the list, both as bytes. Pump lets waiting messages through, and their handlers can
 * mark the pairs changed or set the cancel flag in mid-run.
 */
#include "winapp/RunBindings.h"

#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"
#include "winapp/BoxText.h"
#include "winapp/FormWindow.h"
#include "winapp/MainForm.h"

#include <stdexcept>

namespace wandlo {

// Both boxes are read together, so a change in either rereads both and replaces the strings
// NewLine has handed out.
const std::pair<std::vector<std::string>, std::vector<std::string>>& BoxPairs::Lines()
{
    if (!read_) {
        lines_ = {BoxLines(oldBox_, "Alt"), BoxLines(newBox_, "Neu")};
        read_ = true;
    }
    return lines_;
}

std::string BoxPairs::OldLine(std::size_t i) { return i < Lines().first.size() ? Lines().first[i] : std::string(); }

const std::string& BoxPairs::NewLine(std::size_t i) { return i < Lines().second.size() ? Lines().second[i] : empty_; }

std::string ListEntries::Entry(std::size_t i)
{
    CheckListIndex(i, Count());
    return BytesOf(list_.Line(i));
}

bool WindowHooks::CaseSensitive() { return SendMessageW(caseOption_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void WindowHooks::FileStarted(const std::string& path)
{
    show_("LFile", WideOf(path));
    Pump();
}

void WindowHooks::ShowTotal()
{
    if (total_ == shown_)
        return;
    shown_ = total_;
    show_("LZahl", std::to_wstring(total_));
}

void WindowHooks::Pump()
{
    if (!ticker_.Due())
        return;
    ShowTotal();
    PumpMessages();
}

void WindowHooks::EndRun()
{
    // Shows what was counted since the last tick.
    ticker_.Stop();
    ShowTotal();
}

}  // namespace wandlo
