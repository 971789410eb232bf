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
#include "form/WindowRun.h"
#include "engine/files/FileAccess.h"
#include "engine/run/Substitution.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <algorithm>

TForm1* Form1 = nullptr;

namespace {

// The project commands' view of the main window.
class FormProject : public wandlo::ProjectForm {
public:
    explicit FormProject(TForm1* form) : form_(form) {}
    std::size_t EntryCount() override { return static_cast<std::size_t>(form_->ListBox1->count()); }
    std::string Entry(std::size_t i) override
    {
        return wandlo::ToBytes(form_->ListBox1->item(static_cast<int>(i))->text());
    }
    void AddEntry(const std::string& entry) override { form_->ListBox1->AddLine(wandlo::FromBytes(entry)); }
    void ClearEntries() override { form_->ListBox1->clear(); }  // the plain clear: the scroll range stays
    std::string BoxText(wandlo::Box box) override { return wandlo::BoxText(Memo(box)); }
    // A box holds any bytes as they are.
    void SetBoxText(wandlo::Box box, const std::string& text, const std::string&) override
    {
        wandlo::SetBoxText(Memo(box), text);
    }
    wandlo::OverwriteAnswer AskOverwrite() override
    {
        switch (TApplication::Instance()->dialogs().AskOverwrite(form_)) {
        case Dialogs::Answer::Yes: return wandlo::OverwriteAnswer::Yes;
        case Dialogs::Answer::No: return wandlo::OverwriteAnswer::No;
        case Dialogs::Answer::Cancel: break;
        }
        return wandlo::OverwriteAnswer::Cancel;
    }
    bool ChooseSaveName(bool showName, std::string& chosen) override
    {
        return Choose(form_->SaveDialog1, showName ? form_->SaveDialog1.FileName : QString(), chosen);
    }
    bool ChooseOpenName(std::string& chosen) override
    {
        return Choose(form_->OpenDialog2, form_->OpenDialog2.FileName, chosen);
    }

private:
    QPlainTextEdit* Memo(wandlo::Box box) const { return box == wandlo::Box::Old ? form_->Memo1 : form_->Memo2; }
    bool Choose(TFileDialog& dialog, const QString& shownName, std::string& chosen)
    {
        if (!dialog.Execute(form_, shownName))
            return false;
        chosen = wandlo::ToBytes(dialog.FileName);
        return true;
    }

    TForm1* form_;
};

}  // namespace

TForm1::TForm1(const QStringList& arguments, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                    Qt::WindowCloseButtonHint)
{
    const wandlo::FormTable& form = wandlo::MainFormTable();
    setWindowTitle(wandlo::Text(form.title));
    setFixedSize(form.clientWidth, form.clientHeight);
    setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    ConnectHandlers();
    pairs_ = std::make_unique<wandlo::MemoPairs>(Memo1, Memo2);
    hooks_ = std::make_unique<wandlo::WindowHooks>(CheckBox1, LFile, LZahl, BtnErs);
    run_ = std::make_unique<wandlo::WindowRun>(*pairs_, *hooks_, Zahl);
    projectForm_ = std::make_unique<FormProject>(this);
    projects_ = std::make_unique<wandlo::ProjectCommands>(*projectForm_);
    wandlo::Guarded([&] { FormCreate(arguments); });
}

TForm1::~TForm1() = default;

// The layout table's controls, then what only this front end sets.
void TForm1::CreateControls()
{
    wandlo::CreateControls(this, wandlo::MainFormTable());
    const auto label = [this](const char* name) { return wandlo::Made<TLabel>(this, name); };
    const auto button = [this](const char* name) { return wandlo::Made<TButton>(this, name); };
    Label1 = label("Label1");
    Label2 = label("Label2");
    Label3 = label("Label3");
    Label4 = label("Label4");
    Label5 = label("Label5");
    LFile = label("LFile");
    LZahl = label("LZahl");
    Label6 = label("Label6");
    Label7 = label("Label7");
    Label8 = label("Label8");
    Url1 = wandlo::Made<TUrl>(this, "Url1");
    Url1->setFont([] {
        QFont font = wandlo::DesignFont(QStringLiteral("Arial"));
        font.setUnderline(true);
        return font;
    }());
    Url1->setToolTip(QStringLiteral("Das Handbuch von Wandlo öffnen"));
    Url1->CaptionChange = false;
    Url1->SetLink(wandlo::ManualLink(QCoreApplication::applicationDirPath()));
    Url1->OnOpenFailed = [this](const QString& link) { wandlo::ShowManualNotShown(this, link); };
    BtnCancel = button("BtnCancel");
    AddBtn = button("AddBtn");
    DelBtn = button("DelBtn");
    Memo1 = wandlo::Made<QPlainTextEdit>(this, "Memo1");
    Memo2 = wandlo::Made<QPlainTextEdit>(this, "Memo2");
    BtnErs = button("BtnErs");
    BtnSave = button("BtnSave");
    BtnLoad = button("BtnLoad");
    ListBox1 = wandlo::Made<THListBox>(this, "ListBox1");
    BtnSwitch = button("BtnSwitch");
    CheckBox1 = wandlo::Made<QCheckBox>(this, "CheckBox1");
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

void TForm1::PlaceCurrentFile()
{
    const wandlo::FormTable& form = wandlo::MainFormTable();
    const int shift = wandlo::CurrentFileShift(LZahl->x() + LZahl->width());
    Label4->move(wandlo::Control(form, "Label4").place.left + shift, Label4->y());
    LFile->move(wandlo::Control(form, "LFile").place.left + shift, LFile->y());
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
    std::vector<std::string> written;
    for (const QString& argument : arguments)
        written.push_back(wandlo::ToBytes(argument));
    if (arguments.size() >= 2 && wandlo::IsExistingFile(written[1]))
        OpenDialog2.FileName = arguments[1];
    projects_->LoadStartProject(written);
}

void TForm1::BtnSaveClick() { projects_->Save(wandlo::ToBytes(SaveDialog1.FileName)); }

void TForm1::BtnLoadClick(QObject* Sender)
{
    if (running_)
        return;
    if (Sender != ListBox1)
        return projects_->Load();
    projects_->LoadNamed(wandlo::ToBytes(OpenDialog2.FileName));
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

bool TForm1::Ersetzen(const std::string& path) { return run_->Ersetzen(path); }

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
        run_->Run(list, projects_->Project(), [](const std::string& warning) { qWarning("%s", warning.c_str()); });
    } catch (...) {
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
