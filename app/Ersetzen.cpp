#include "app/Ersetzen.h"

#include "app/Application.h"
#include "app/BoxText.h"
#include "app/Bytes.h"
#include "app/Hinzufuegen.h"
#include "app/Manual.h"
#include "app/RunBindings.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "controls/Url.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "engine/text/ProjectFiles.h"
#include "engine/run/Substitution.h"
#include "engine/files/TemporaryRecords.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <algorithm>
#include <cassert>

TForm1* Form1 = nullptr;

namespace {

TLabel* MakeLabel(QWidget* owner, const QString& caption, int left, int top, int width, int height)
{
    return new TLabel(caption, owner, QRect(left, top, width, height));
}

QPlainTextEdit* MakeMemo(QWidget* owner, int left, int top, int width, int height)
{
    auto* memo = new QPlainTextEdit(owner);
    memo->setGeometry(left, top, width, height);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setTabChangesFocus(true);
    return memo;
}

}  // namespace

TForm1::TForm1(const QStringList& arguments, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                    Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Wandlo 2.0"));
    setFixedSize(599, 409);
    setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    wandlo::SetTabOrder({AddBtn, DelBtn, BtnErs, BtnSave, BtnLoad, BtnCancel, ListBox1, Memo1, Memo2, BtnSwitch,
                         CheckBox1});
    ConnectHandlers();
    pairs_ = std::make_unique<wandlo::MemoPairs>(Memo1, Memo2);
    hooks_ = std::make_unique<wandlo::WindowHooks>(CheckBox1, LFile, LZahl, BtnErs);
    wandlo::Guarded([&] { FormCreate(arguments); });
}

TForm1::~TForm1() = default;

// In the order the form creates them: of two overlapping controls the one
// created later lies on top, so the run button covers the cancel button.
void TForm1::CreateControls()
{
    Label1 = MakeLabel(this, QStringLiteral("Alt"), 344, 40, 12, 13);
    Label2 = MakeLabel(this, QStringLiteral("Neu"), 408, 40, 20, 13);
    Label3 = MakeLabel(this, QStringLiteral("===>"), 368, 40, 24, 13);
    Label4 = MakeLabel(this, QStringLiteral("aktuelle Datei:"), 152, 376, 68, 13);
    Label5 = MakeLabel(this, QStringLiteral("Ersetzungen gesamt:"), 8, 376, 99, 13);
    LFile = MakeLabel(this, QStringLiteral("-"), 224, 376, 3, 13);
    LZahl = MakeLabel(this, QStringLiteral("0"), 120, 376, 6, 13);
    Label6 = MakeLabel(this, QStringLiteral("Ersetzen in"), 8, 40, 52, 13);
    Label7 = MakeLabel(this, QStringLiteral("Wandlo 2.0"), 8, 392, 83, 13);
    Url1 = new TUrl(this, QRect(104, 392, 69, 14));
    Url1->setObjectName(QStringLiteral("Url1"));
    Url1->setText(QStringLiteral("Handbuch"));
    Url1->setFont([] {
        QFont font = wandlo::DesignFont(QStringLiteral("Arial"));
        font.setUnderline(true);
        return font;
    }());
    Url1->setToolTip(QStringLiteral("Das Handbuch von Wandlo öffnen"));
    Url1->CaptionChange = false;
    Url1->SetLink(wandlo::ManualLink(QCoreApplication::applicationDirPath()));
    Url1->OnOpenFailed = [this](const QString& link) { wandlo::ShowManualNotShown(this, link); };
    Label8 = MakeLabel(this, QStringLiteral("Text in vielen Dateien auf einmal ersetzen"), 184, 392, 295, 13);
    BtnCancel = wandlo::MakeButton(this, QStringLiteral("A&bbruch"), {232, 8, 89, 25});
    AddBtn = wandlo::MakeButton(this, QStringLiteral("Dateien &hinzufügen"), {8, 8, 105, 25});
    DelBtn = wandlo::MakeButton(this, QStringLiteral("Dateien ent&fernen"), {120, 8, 105, 25});
    Memo1 = MakeMemo(this, 184, 56, 193, 313);
    Memo2 = MakeMemo(this, 384, 56, 201, 313);
    BtnErs = wandlo::MakeButton(this, QStringLiteral("&Ersetzen"), {232, 8, 89, 25});
    BtnErs->setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif"), true));
    BtnSave = wandlo::MakeButton(this, QStringLiteral("Projekt &speichern"), {328, 8, 89, 25});
    BtnLoad = wandlo::MakeButton(this, QStringLiteral("Projekt &laden"), {424, 8, 81, 25});
    ListBox1 = new THListBox(this);
    ListBox1->setGeometry(8, 56, 169, 313);
    BtnSwitch = wandlo::MakeButton(this, QStringLiteral("&Vertauschen"), {512, 8, 75, 25});
    CheckBox1 = new QCheckBox(QStringLiteral("&Groß- / Kleinschreibung beachten"), this);
    CheckBox1->setGeometry(120, 38, 185, 17);
}

void TForm1::ConnectHandlers()
{
    const std::pair<TButton*, void (TForm1::*)()> clicks[] = {
        {AddBtn, &TForm1::AddBtnClick},       {DelBtn, &TForm1::DelBtnClick},
        {BtnErs, &TForm1::BtnErsClick},       {BtnCancel, &TForm1::BtnCancelClick},
        {BtnSwitch, &TForm1::BtnSwitchClick}, {BtnSave, &TForm1::BtnSaveClick},
    };
    for (const auto& [button, handler] : clicks)
        connect(button, &QPushButton::clicked, this, [this, handler = handler] { wandlo::Guarded([&] { (this->*handler)(); }); });
    connect(BtnLoad, &QPushButton::clicked, this, [this] { wandlo::Guarded([&] { BtnLoadClick(BtnLoad); }); });
    ListBox1->installEventFilter(this);
    LZahl->installEventFilter(this);
    BtnErs->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress)
        wandlo::Guarded([&] { ListBox1KeyDown(static_cast<QKeyEvent*>(event)->key()); });
    if (watched == LZahl && event->type() == QEvent::Resize)
        PlaceCurrentFile();
    // A double click is one run: its second click may come after a short
    // run is over and must not start another.
    if (watched == BtnErs && event->type() == QEvent::MouseButtonDblClick)
        return true;
    return QWidget::eventFilter(watched, event);  // the list handles the key as usual
}

// The total has room for five digits before "aktuelle Datei:"; a longer
// total moves that label and the path to the right instead of running
// into them.
void TForm1::PlaceCurrentFile()
{
    constexpr int kLabel4Left = 152, kLFileLeft = 224, kGap = 4;
    const int shift = std::max(0, LZahl->x() + LZahl->width() + kGap - kLabel4Left);
    Label4->move(kLabel4Left + shift, Label4->y());
    LFile->move(kLFileLeft + shift, LFile->y());
}

// Once, at start-up: a window restored after minimising stays where the
// user left it, and so does the focus.
void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    AddBtn->setFocus(Qt::OtherFocusReason);
}

// The command-line project: a first argument that names an existing file
// (not a directory) is loaded as the window is built; anything else, and
// every further argument, is ignored.
void TForm1::FormCreate(const QStringList& arguments)
{
    if (arguments.size() < 2 || !wandlo::IsExistingFile(wandlo::ToBytes(arguments[1])))
        return;
    OpenDialog2.FileName = arguments[1];
    BtnLoadClick(ListBox1);
}

void TForm1::BtnSaveClick()
{
    QString shownName = SaveDialog1.FileName;
    if (wandlo::IsExistingFile(wandlo::ToBytes(SaveDialog1.FileName))) {
        switch (TApplication::Instance()->dialogs().AskOverwrite(this)) {
        case Dialogs::Answer::Cancel: return;
        case Dialogs::Answer::No: shownName.clear(); break;  // choose another name
        case Dialogs::Answer::Yes: break;
        }
    }
    if (!SaveDialog1.Execute(this, shownName))
        return;
    const std::string path = wandlo::ToBytes(SaveDialog1.FileName);
    wandlo::CheckListPath(path);
    std::vector<std::string> entries;
    for (int i = 0; i < ListBox1->count(); ++i)
        entries.push_back(wandlo::ToBytes(ListBox1->item(i)->text()));
    wandlo::SaveListFile(path, entries);
    wandlo::SaveBoxFile(wandlo::OldLinesPath(path), wandlo::BoxText(Memo1));
    wandlo::SaveBoxFile(wandlo::NewLinesPath(path), wandlo::BoxText(Memo2));
    project_ = path;
}

// Each step stays done when a later one fails, as the user saw it happen.
void TForm1::BtnLoadClick(QObject* Sender)
{
    if (running_)
        return;
    if (Sender != ListBox1) {
        if (!OpenDialog2.Execute(this))
            return;
        ListBox1->clear();  // the plain clear: the scroll range stays
    }
    const std::string path = wandlo::ToBytes(OpenDialog2.FileName);
    for (const std::string& entry : wandlo::LoadListFile(path))
        ListBox1->AddLine(wandlo::FromBytes(entry));
    wandlo::SetBoxText(Memo1, wandlo::LoadBoxFile(wandlo::OldLinesPath(path)));
    wandlo::SetBoxText(Memo2, wandlo::LoadBoxFile(wandlo::NewLinesPath(path)));
    project_ = path;
}

// During a run the dialog holds the run until it closes; the run does not
// get to the entries it adds.
void TForm1::AddBtnClick() { TApplication::Instance()->dialogs().ShowModal(AddForm); }

// During a run the later entries move up: the run, reading entry by entry
// position, passes over as many as went before its position, and fails on
// a position that no longer exists.
void TForm1::DelBtnClick() { wandlo::DeleteSelectedItems(ListBox1); }

void TForm1::ListBox1KeyDown(int Key)
{
    if (Key == Qt::Key_Delete)
        DelBtnClick();
}

// During a run the pairs change from the run's next reads of the boxes.
void TForm1::BtnSwitchClick()
{
    const QStringList oldLines = wandlo::BoxLines(Memo1);
    wandlo::SetBoxLines(Memo1, wandlo::BoxLines(Memo2));
    wandlo::SetBoxLines(Memo2, oldLines);
}

void TForm1::BtnCancelClick() { BtnErs->Tag = 1; }

// Called only by the run, which has its committer: the file is
// substituted here and its replacement written, synced and put in place
// behind it.
bool TForm1::Ersetzen(const std::string& path)
{
    assert(committer_);
    return committer_->SubstituteAndSubmit(path, *pairs_);
}

void TForm1::BtnErsClick()
{
    // An input event delivered after a run must not start another one.
    if (running_)
        return;
    BtnErs->hide();
    BtnErs->lower();
    SetRunning(true);
    hooks_->StartRun();
    wandlo::ListEntries list(ListBox1);
    std::exception_ptr failure;
    try {
        // What killed runs left beside their files goes first.
        wandlo::RemoveStaleTemporaries();
        const wandlo::JournaledRun journal(project_.empty() ? wandlo::kNoProject : project_, list, Zahl);
        if (!journal.Warning().empty())
            qWarning("%s", journal.Warning().c_str());  // the window stays as it is; the run goes on
        wandlo::RunSettings settings;
        journal.AddTo(settings);
        settings.wantsSubstitutedText = false;  // the window shows no file's text
        wandlo::OrderedCommitter committer(*hooks_, Zahl, settings, wandlo::WindowRunLimits(),
                                           wandlo::OrderedCommitter::Commits::OnCommitterThread);
        committer_ = &committer;
        committer.RunAndCommitAll([&] {
            return wandlo::RunSubstitution(list, *pairs_, *hooks_, Zahl,
                                           [this](const std::string& path) { Ersetzen(path); });
        });
        committer_ = nullptr;
    } catch (...) {
        committer_ = nullptr;
        BtnErs->Tag = 0;  // back to idle after a failure too
        failure = std::current_exception();
    }
    EndRun();
    // Reported here, before a close asked for during the run ends the program.
    if (failure)
        TApplication::Instance()->ReportFailure(failure);
    if (closeRequested_)
        close();
}

// The other commands run nested inside the run, which reads the list, the
// boxes and the case option live. A project load would replace the list and
// both boxes under the run at once, so it waits for the run's end.
void TForm1::SetRunning(bool running)
{
    running_ = running;
    LZahl->setUpdatesEnabled(!running);
    BtnLoad->setEnabled(!running);
}

void TForm1::EndRun()
{
    // What the user clicked or typed while the run worked is handled as
    // during the run, before the run button is back in its place: a late
    // second click of a double click must not start the run again.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    hooks_->EndRun();
    BtnErs->show();
    BtnErs->raise();
    SetRunning(false);
}

// A close request during a run takes effect when the run is over.
void TForm1::closeEvent(QCloseEvent* event)
{
    if (running_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
