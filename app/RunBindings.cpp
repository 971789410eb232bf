/*
 * Feeds a run from live widgets and shows its progress on them. The replace pairs are converted to
 * bytes on demand and kept until a document reports an edit, so a change made while events are let
 * through is seen at the next question. Pump is where such edits and clicks get handled in the
 * middle of a run, and it paints the total as well.
 */
#include "app/RunBindings.h"

#include "app/BoxText.h"
#include "app/Bytes.h"
#include "app/FormParts.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/base/Failure.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <climits>

namespace wandlo {

namespace {

std::string BoxLine(const QTextDocument* box, std::size_t i)
{
    // The check comes before the cast, as a larger index would not survive the conversion to int
    // and could name a wrong line.
    return i > INT_MAX ? std::string() : BoxLineBytes(box, static_cast<int>(i));
}

}  // namespace

MemoPairs::MemoPairs(QPlainTextEdit* oldBox, QPlainTextEdit* newBox)
    : oldBox_(oldBox),
      newBox_(newBox->document()),
      // Told at the edit itself, so that the run need not ask the boxes.
      oldBoxChanged_(QObject::connect(oldBox->document(), &QTextDocument::contentsChanged, [this] { oldLinesRead_ = false; })),
      newBoxChanged_(QObject::connect(newBox_, &QTextDocument::contentsChanged, [this] { cachedIndex_ = kNone; }))
{
}

// The lambdas hold `this` and were connected without a receiver object, so Qt would not drop them
// by itself; an edit after destruction would then write into a dead object.
MemoPairs::~MemoPairs()
{
    QObject::disconnect(oldBoxChanged_);
    QObject::disconnect(newBoxChanged_);
}

const std::vector<std::string>& MemoPairs::OldLines()
{
    if (!oldLinesRead_) {
        oldLines_.clear();
        for (const QString& line : BoxLines(oldBox_))
            oldLines_.push_back(ToBytes(line));
        oldLinesRead_ = true;
    }
    return oldLines_;
}

std::size_t MemoPairs::PairCount() { return OldLines().size(); }

std::string MemoPairs::OldLine(std::size_t i) { return i < OldLines().size() ? OldLines()[i] : std::string(); }

// The reference is to the one cached line, so a call for another index, or one after an edit,
// overwrites what it shows.
const std::string& MemoPairs::NewLine(std::size_t i)
{
    if (i != cachedIndex_) {
        cachedLine_ = BoxLine(newBox_, i);
        cachedIndex_ = i;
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
    if (!ticker_.Due())
        return;
    // Painting of the total is on only while events are processed and is left off on return.
    total_->setUpdatesEnabled(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    total_->setUpdatesEnabled(false);
}

bool WindowHooks::CancelRequested() { return runButton_->Tag == 1; }

void WindowHooks::ClearCancel() { runButton_->Tag = 0; }

}  // namespace wandlo
