// The engine's view of the main window: the pairs read live from the two
// boxes, the file list's entries, and the run's hooks on the window's
// controls.
#pragma once

#include "engine/run/Substitution.h"
#include "form/PumpTicker.h"

#include <QMetaObject>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QPlainTextEdit;
class QTextDocument;
class TButton;
class THListBox;
class TLabel;

namespace wandlo {

// The pairs, read from the two boxes at the run's moments.
class MemoPairs : public PairSource {
public:
    MemoPairs(QPlainTextEdit* oldBox, QPlainTextEdit* newBox);
    ~MemoPairs() override;
    MemoPairs(const MemoPairs&) = delete;
    MemoPairs& operator=(const MemoPairs&) = delete;
    // Asked once per file and once per pair and file: with many pairs and
    // files, converting the box's lines each time would cost more than the
    // search, so they are converted again only after the box changed.
    std::size_t PairCount() override;
    std::string OldLine(std::size_t i) override;
    // Asked at every substitution: converted again only when another line
    // is asked or the box changed.
    const std::string& NewLine(std::size_t i) override;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    const std::vector<std::string>& OldLines();

    QPlainTextEdit* oldBox_;
    const QTextDocument* newBox_;  // the boxes keep their documents for good
    QMetaObject::Connection oldBoxChanged_, newBoxChanged_;
    std::vector<std::string> oldLines_;
    bool oldLinesRead_ = false;
    std::size_t cachedIndex_ = kNone;
    std::string cachedLine_;
};

// The file list's entries, read when the run asks.
class ListEntries : public FileList {
public:
    explicit ListEntries(THListBox* list) : list_(list) {}
    std::size_t Count() override;
    std::string Entry(std::size_t i) override;

private:
    THListBox* list_;
};

// The run as the window shows it: the case option read, the current file
// and the total shown, events let through, and the cancel flag on the run
// button's Tag.
class WindowHooks : public RunHooks {
public:
    WindowHooks(QCheckBox* caseOption, TLabel* currentFile, TLabel* total, TButton* runButton);
    // The first pump of a run lets events through at once.
    void StartRun() { ticker_.Start(); }
    void EndRun() { ticker_.Stop(); }
    bool CaseSensitive() override;
    // Lets events through too: a run over many files without a match stays
    // responsive and can be cancelled.
    void FileStarted(const std::string& path) override;
    void TotalChanged(std::uint32_t total) override;
    // Asked at every substitution; events are let through every 15 ms or
    // so, as a file with millions of matches would otherwise spend its time
    // repainting. The total's label gets its caption at every change but is
    // painted only here, since asking for a repaint costs more than the
    // substitution.
    void Pump() override;
    bool CancelRequested() override;
    // The ticker's next tick.
    std::chrono::steady_clock::time_point NextPump() override { return ticker_.NextTick(); }
    void ClearCancel() override;

private:
    QCheckBox* caseOption_;
    TLabel* currentFile_;
    TLabel* total_;
    TButton* runButton_;
    PumpTicker ticker_;
};

}  // namespace wandlo
