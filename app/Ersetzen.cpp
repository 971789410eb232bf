#include "app/Ersetzen.h"

#include "app/Application.h"
#include "app/Bytes.h"
#include "app/Hinzufuegen.h"
#include "app/Manual.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "controls/Url.h"
#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/Journal.h"
#include "engine/ProjectFiles.h"
#include "engine/Substitution.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <algorithm>

TForm1* Form1 = nullptr;

namespace {

// A box's lines: its blocks, a last empty one not counted.
int MemoLineCount(const QTextDocument* doc)
{
    const int blocks = doc->blockCount();
    return doc->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

QStringList MemoLines(const QPlainTextEdit* memo)
{
    QStringList lines;
    const int count = MemoLineCount(memo->document());
    for (QTextBlock block = memo->document()->begin(); lines.size() < count; block = block.next())
        lines << block.text();
    return lines;
}

// Each line is followed by a line break, as appending lines to a box does.
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines)
{
    memo->setPlainText(lines.isEmpty() ? QString() : lines.join(QChar('\n')) + QChar('\n'));
}

// A box's whole text as bytes: its lines joined by CR LF.
std::string MemoText(const QPlainTextEdit* memo)
{
    return ToBytes(memo->toPlainText().replace(QChar('\n'), QStringLiteral("\r\n")));
}

// Takes a text whose line ends are CR LF, as box files give it.
void SetMemoText(QPlainTextEdit* memo, const std::string& text)
{
    memo->setPlainText(FromBytes(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// The pairs, read live from the two boxes at the run's moments.
class MemoPairs : public wandlo::PairSource {
public:
    MemoPairs(QPlainTextEdit* oldBox, QPlainTextEdit* newBox) : old_(oldBox), new_(newBox->document()) {}
    std::size_t PairCount() override { return static_cast<std::size_t>(MemoLineCount(old_->document())); }
    std::string OldLine(std::size_t i) override { return Line(old_->document(), i); }
    // Asked at every substitution: converted again only when the box changed.
    const std::string& NewLine(std::size_t i) override
    {
        const int revision = new_->revision();
        if (i != cachedIndex_ || revision != cachedRevision_) {
            cachedLine_ = Line(new_, i);
            cachedIndex_ = i;
            cachedRevision_ = revision;
        }
        return cachedLine_;
    }

private:
    static std::string Line(const QTextDocument* doc, std::size_t i)
    {
        if (i >= static_cast<std::size_t>(MemoLineCount(doc)))
            return std::string();
        return ToBytes(doc->findBlockByNumber(static_cast<int>(i)).text());
    }

    QPlainTextEdit* old_;
    const QTextDocument* new_;  // the new box keeps its document for good
    std::size_t cachedIndex_ = static_cast<std::size_t>(-1);
    int cachedRevision_ = -1;
    std::string cachedLine_;
};

class ListEntries : public wandlo::FileList {
public:
    explicit ListEntries(THListBox* list) : list_(list) {}
    std::size_t Count() override { return static_cast<std::size_t>(list_->count()); }
    std::string Entry(std::size_t i) override
    {
        wandlo::CheckListIndex(i, Count());
        return ToBytes(list_->item(static_cast<int>(i))->text());
    }

private:
    THListBox* list_;
};

class WindowHooks : public wandlo::RunHooks {
public:
    explicit WindowHooks(TForm1* form) : form_(form) { sincePump_.start(); }
    bool CaseSensitive() override { return form_->CheckBox1->isChecked(); }
    void FileStarted(const std::string& path) override { form_->LFile->setText(FromBytes(path)); }
    void TotalChanged(std::uint32_t total) override { form_->LZahl->setNumber(total); }
    // Events are let through every 15 ms or so: a file with millions of
    // matches would otherwise spend its time repainting. The total's label
    // gets its caption at every change but is painted only here, since
    // asking for a repaint costs more than the substitution.
    void Pump() override
    {
        // Even reading the clock costs more than a substitution; every 64th will do.
        if ((++pumps_ & 63) != 0 || sincePump_.elapsed() < 15)
            return;
        form_->LZahl->setUpdatesEnabled(true);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        form_->LZahl->setUpdatesEnabled(false);
        sincePump_.restart();
    }
    bool CancelRequested() override { return form_->BtnErs->Tag == 1; }
    void ClearCancel() override { form_->BtnErs->Tag = 0; }

private:
    TForm1* form_;
    QElapsedTimer sincePump_;
    unsigned pumps_ = 0;
};

TLabel* MakeLabel(QWidget* owner, const QString& caption, int left, int top, int width, int height)
{
    return new TLabel(caption, owner, QRect(left, top, width, height));
}

TButton* MakeButton(QWidget* owner, const QString& caption, int left, int top, int width, int height)
{
    auto* button = new TButton(caption, owner);
    button->setGeometry(left, top, width, height);
    button->setAutoDefault(false);
    return button;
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

QFont DesignFont(const QString& family, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

}  // namespace

TForm1::TForm1(const QStringList& arguments, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                    Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Wandlo 2.0"));
    setFixedSize(599, 409);
    setFont(DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    pairs_ = std::make_unique<MemoPairs>(Memo1, Memo2);
    hooks_ = std::make_unique<WindowHooks>(this);
    Guarded([&] { FormCreate(arguments); });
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
        QFont font = DesignFont(QStringLiteral("Arial"));
        font.setUnderline(true);
        return font;
    }());
    Url1->setToolTip(QStringLiteral("Das Handbuch von Wandlo öffnen"));
    Url1->CaptionChange = false;
    Url1->SetLink(ManualLink(QCoreApplication::applicationDirPath()));
    Url1->OnOpenFailed = [](const QString& link) { Guarded([&] { ManualNotShown(link); }); };
    Label8 = MakeLabel(this, QStringLiteral("Text in vielen Dateien auf einmal ersetzen"), 184, 392, 295, 13);
    BtnCancel = MakeButton(this, QStringLiteral("A&bbruch"), 232, 8, 89, 25);
    AddBtn = MakeButton(this, QStringLiteral("Dateien &hinzufügen"), 8, 8, 105, 25);
    DelBtn = MakeButton(this, QStringLiteral("Dateien ent&fernen"), 120, 8, 105, 25);
    Memo1 = MakeMemo(this, 184, 56, 193, 313);
    Memo2 = MakeMemo(this, 384, 56, 201, 313);
    BtnErs = MakeButton(this, QStringLiteral("&Ersetzen"), 232, 8, 89, 25);
    BtnErs->setFont(DesignFont(QStringLiteral("MS Sans Serif"), true));
    BtnSave = MakeButton(this, QStringLiteral("Projekt &speichern"), 328, 8, 89, 25);
    BtnLoad = MakeButton(this, QStringLiteral("Projekt &laden"), 424, 8, 81, 25);
    ListBox1 = new THListBox(this);
    ListBox1->setGeometry(8, 56, 169, 313);
    BtnSwitch = MakeButton(this, QStringLiteral("&Vertauschen"), 512, 8, 75, 25);
    CheckBox1 = new QCheckBox(QStringLiteral("&Groß- / Kleinschreibung beachten"), this);
    CheckBox1->setGeometry(120, 38, 185, 17);
}

void TForm1::SetTabOrder()
{
    QWidget* const order[] = {AddBtn, DelBtn, BtnErs, BtnSave, BtnLoad, BtnCancel,
                              ListBox1, Memo1, Memo2, BtnSwitch, CheckBox1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TForm1::ConnectHandlers()
{
    const std::pair<TButton*, void (TForm1::*)()> clicks[] = {
        {AddBtn, &TForm1::AddBtnClick},       {DelBtn, &TForm1::DelBtnClick},
        {BtnErs, &TForm1::BtnErsClick},       {BtnCancel, &TForm1::BtnCancelClick},
        {BtnSwitch, &TForm1::BtnSwitchClick}, {BtnSave, &TForm1::BtnSaveClick},
    };
    for (const auto& [button, handler] : clicks)
        connect(button, &QPushButton::clicked, this, [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });
    connect(BtnLoad, &QPushButton::clicked, this, [this] { Guarded([&] { BtnLoadClick(BtnLoad); }); });
    ListBox1->installEventFilter(this);
    LZahl->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress)
        Guarded([&] { ListBox1KeyDown(static_cast<QKeyEvent*>(event)->key()); });
    if (watched == LZahl && event->type() == QEvent::Resize)
        PlaceCurrentFile();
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

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    AddBtn->setFocus(Qt::OtherFocusReason);
}

// The command-line project: a first argument that names an existing file
// (not a directory) is loaded as the window is built; anything else, and
// every further argument, is ignored.
void TForm1::FormCreate(const QStringList& arguments)
{
    if (arguments.size() < 2 || !wandlo::IsExistingFile(ToBytes(arguments[1])))
        return;
    OpenDialog2.FileName = arguments[1];
    BtnLoadClick(ListBox1);
}

void TForm1::BtnSaveClick()
{
    QString shownName = SaveDialog1.FileName;
    if (wandlo::IsExistingFile(ToBytes(SaveDialog1.FileName))) {
        switch (TApplication::Instance()->dialogs().AskOverwrite(this)) {
        case Dialogs::Answer::Cancel: return;
        case Dialogs::Answer::No: shownName.clear(); break;  // choose another name
        case Dialogs::Answer::Yes: break;
        }
    }
    if (!SaveDialog1.Execute(this, shownName))
        return;
    const std::string path = ToBytes(SaveDialog1.FileName);
    wandlo::CheckListPath(path);
    std::vector<std::string> entries;
    for (int i = 0; i < ListBox1->count(); ++i)
        entries.push_back(ToBytes(ListBox1->item(i)->text()));
    wandlo::SaveListFile(path, entries);
    wandlo::SaveBoxFile(wandlo::OldLinesPath(path), MemoText(Memo1));
    wandlo::SaveBoxFile(wandlo::NewLinesPath(path), MemoText(Memo2));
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
    const std::string path = ToBytes(OpenDialog2.FileName);
    for (const std::string& entry : wandlo::LoadListFile(path))
        ListBox1->AddLine(FromBytes(entry));
    SetMemoText(Memo1, wandlo::LoadBoxFile(wandlo::OldLinesPath(path)));
    SetMemoText(Memo2, wandlo::LoadBoxFile(wandlo::NewLinesPath(path)));
    project_ = path;
}

void TForm1::AddBtnClick()
{
    if (running_)
        return;
    TApplication::Instance()->dialogs().ShowModal(AddForm);
}

void TForm1::DelBtnClick()
{
    if (!running_)
        DeleteSelectedItems(ListBox1);
}

void TForm1::ListBox1KeyDown(int Key)
{
    if (Key == Qt::Key_Delete)
        DelBtnClick();
}

void TForm1::BtnSwitchClick()
{
    if (running_)
        return;
    const QStringList oldLines = MemoLines(Memo1);
    SetMemoLines(Memo1, MemoLines(Memo2));
    SetMemoLines(Memo2, oldLines);
}

void TForm1::BtnCancelClick() { BtnErs->Tag = 1; }

bool TForm1::Ersetzen(const std::string& path) { return wandlo::SubstituteFile(path, *pairs_, *hooks_, Zahl); }

void TForm1::BtnErsClick()
{
    if (ListBox1->count() == 0 || pairs_->PairCount() == 0)
        return;
    BtnErs->hide();
    BtnErs->lower();
    SetRunning(true);
    ListEntries list(ListBox1);
    try {
        const wandlo::JournaledRun journal(project_.empty() ? wandlo::kNoProject : project_, list, Zahl);
        if (!journal.Warning().empty())
            qWarning("%s", journal.Warning().c_str());  // the window stays as it is; the run goes on
        wandlo::RunSubstitution(list, *hooks_, Zahl, [this](const std::string& path) { Ersetzen(path); });
    } catch (...) {
        BtnErs->Tag = 0;  // back to idle after a failure too
        EndRun();
        throw;
    }
    EndRun();
}

// While a run reads them, the list and the boxes cannot be changed.
void TForm1::SetRunning(bool running)
{
    running_ = running;
    LZahl->setUpdatesEnabled(!running);
    for (QWidget* command : {static_cast<QWidget*>(AddBtn), static_cast<QWidget*>(DelBtn),
                             static_cast<QWidget*>(BtnSwitch), static_cast<QWidget*>(BtnLoad)})
        command->setEnabled(!running);
    Memo1->setReadOnly(running);
    Memo2->setReadOnly(running);
}

void TForm1::EndRun()
{
    BtnErs->show();
    BtnErs->raise();
    SetRunning(false);
    if (closeRequested_)
        close();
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
