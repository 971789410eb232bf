#include "app/RunBindings.h"

#include "app/BoxText.h"
#include "app/Bytes.h"
#include "app/FormParts.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/Failure.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <climits>
#include <ctime>

namespace wandlo {

namespace {

std::string BoxLine(const QTextDocument* box, std::size_t i)
{
    return i > INT_MAX ? std::string() : BoxLineBytes(box, static_cast<int>(i));
}

// A clock read at every substitution: the coarse one costs a few
// nanoseconds, and its few milliseconds' grain is fine for the pump's gate.
std::int64_t CoarseMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

MemoPairs::MemoPairs(QPlainTextEdit* oldBox, QPlainTextEdit* newBox) : oldBox_(oldBox), newBox_(newBox->document())
{
}

std::size_t MemoPairs::PairCount() { return static_cast<std::size_t>(BoxLineCount(oldBox_->document())); }

std::string MemoPairs::OldLine(std::size_t i) { return BoxLine(oldBox_->document(), i); }

const std::string& MemoPairs::NewLine(std::size_t i)
{
    const int revision = newBox_->revision();
    if (i != cachedIndex_ || revision != cachedRevision_) {
        cachedLine_ = BoxLine(newBox_, i);
        cachedIndex_ = i;
        cachedRevision_ = revision;
    }
    return cachedLine_;
}

std::size_t ListEntries::Count() { return static_cast<std::size_t>(list_->count()); }

std::string ListEntries::Entry(std::size_t i)
{
    CheckListIndex(i, Count());
    return ToBytes(list_->item(static_cast<int>(i))->text());
}

WindowHooks::WindowHooks(QCheckBox* caseOption, TLabel* currentFile, TLabel* total, TButton* runButton)
    : caseOption_(caseOption), currentFile_(currentFile), total_(total), runButton_(runButton)
{
}

bool WindowHooks::CaseSensitive() { return caseOption_->isChecked(); }

void WindowHooks::FileStarted(const std::string& path)
{
    currentFile_->setText(FromBytes(path));
    Pump();
}

void WindowHooks::TotalChanged(std::uint32_t total) { total_->setNumber(total); }

void WindowHooks::Pump()
{
    const std::int64_t now = CoarseMilliseconds();
    if (now < nextPump_)
        return;
    total_->setUpdatesEnabled(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    total_->setUpdatesEnabled(false);
    nextPump_ = now + 15;
}

bool WindowHooks::CancelRequested() { return runButton_->Tag == 1; }

void WindowHooks::ClearCancel() { runButton_->Tag = 0; }

}  // namespace wandlo
