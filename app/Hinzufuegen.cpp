#include "app/Hinzufuegen.h"

#include "app/Application.h"
#include "app/Bytes.h"
#include "app/FileControls.h"
#include "app/FormParts.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/files/Directories.h"
#include "engine/files/FileSelection.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TAddForm* AddForm = nullptr;

namespace {

QLineEdit* MakeEdit(QWidget* owner, const QRect& place)
{
    auto* edit = new QLineEdit(QStringLiteral("*.*"), owner);
    edit->setGeometry(place);
    return edit;
}

QFrame* MakeBevel(QWidget* owner, const QRect& place)
{
    auto* bevel = new QFrame(owner);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setGeometry(place);
    bevel->lower();
    return bevel;
}

}  // namespace

TAddForm::TAddForm(THListBox* fileList, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      fileList_(fileList)
{
    setWindowTitle(QStringLiteral("Dateien hinzufügen"));
    setFixedSize(500, 333);
    move(221, 124);
    setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    DirectoryListBox1->SetDirectory(wandlo::FromBytes(wandlo::CurrentDirectory()));
}

// In tab order; the bevels lie beneath everything.
void TAddForm::CreateControls()
{
    Bevel1 = MakeBevel(this, {180, 256, 217, 70});
    Bevel2 = MakeBevel(this, {180, 12, 314, 241});
    Bevel3 = MakeBevel(this, {400, 256, 94, 73});
    Label1 = new TLabel(QStringLiteral("Ausgewählte Dateien"), this, {40, 0, 101, 13});
    Label2 = new TLabel(QString(), this, {184, 184, 87, 13});
    Label3 = new TLabel(QStringLiteral("&Filter für Unterverzeichnisse:"), this, {184, 264, 93, 26});
    Label3->setWordWrap(true);
    Label3->setShowAccelChar(true);

    ListBox1 = new THListBox(this);
    ListBox1->setGeometry(8, 16, 169, 305);
    ListBox1->installEventFilter(this);
    DriveComboBox1 = new TDriveComboBox(this);
    DriveComboBox1->setGeometry(184, 16, 145, 19);
    DirectoryListBox1 = new TDirectoryListBox(this);
    DirectoryListBox1->setGeometry(184, 40, 145, 137);
    FileListBox1 = new TFileListBox(this);
    FileListBox1->setGeometry(344, 16, 145, 233);
    Edit1 = MakeEdit(this, {184, 200, 145, 21});
    BtnAdd = wandlo::MakeButton(this, QStringLiteral("&Dateien hinzufügen"), {184, 224, 113, 25});
    Edit2 = MakeEdit(this, {288, 266, 105, 21});
    BtnVerz = wandlo::MakeButton(this, QStringLiteral("&Unterverzeichnisse hinzufügen"), {184, 296, 153, 25});
    BtnOk = wandlo::MakeButton(this, QStringLiteral("&Ok"), {410, 264, 75, 25});
    BtnCancel = wandlo::MakeButton(this, QStringLiteral("&Abbruch"), {410, 296, 75, 25});

    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DirLabel = Label2;
    DirectoryListBox1->FileList = FileListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    FileListBox1->FileEdit = Edit1;

    wandlo::SetTabOrder({ListBox1, DriveComboBox1, DirectoryListBox1, FileListBox1, Edit1, BtnAdd, Edit2, BtnVerz,
                         BtnOk, BtnCancel});

    connect(BtnAdd, &QPushButton::clicked, this, [this] { wandlo::Guarded([&] { BtnAddClick(); }); });
    connect(BtnVerz, &QPushButton::clicked, this, [this] { wandlo::Guarded([&] { BtnVerzClick(); }); });
    connect(BtnOk, &QPushButton::clicked, this, &TAddForm::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TAddForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TAddForm::FormShow()
{
    ListBox1->ClearLines();
    Edit1->setText(QStringLiteral("*.*"));
    Edit2->setText(QStringLiteral("*.*"));
    for (int i = 0; i < FileListBox1->count(); ++i)
        FileListBox1->item(i)->setSelected(false);
}

void TAddForm::AddEntry(const std::string& entry) { ListBox1->AddLine(wandlo::FromBytes(entry)); }

// Either the typed text (nothing selected) or the selected files, never both.
void TAddForm::BtnAddClick()
{
    const std::string directory = wandlo::ToBytes(DirectoryListBox1->Directory());
    if (FileListBox1->selectedItems().isEmpty())
        AddEntry(wandlo::EntryForTyped(directory, wandlo::ToBytes(Edit1->text())));
    const int files = FileListBox1->count();
    for (int i = 0; i < files; ++i) {
        QListWidgetItem* file = FileListBox1->item(i);
        if (!file->isSelected())
            continue;
        AddEntry(wandlo::EntryForFile(directory, wandlo::ToBytes(file->text())));
        file->setSelected(false);
    }
}

void TAddForm::BtnVerzClick()
{
    std::string start = wandlo::ToBytes(DirectoryListBox1->Directory());
    if (start.empty() || start.back() != '/')
        start += '/';
    Verz(start, wandlo::ToBytes(Edit2->text()));
}

void TAddForm::Verz(const std::string& directory, const std::string& mask)
{
    wandlo::CollectSubdirectories(directory, mask, [this](const std::string& entry) { AddEntry(entry); });
}

// The dialog closes after the handler, also when a transfer failed.
void TAddForm::BtnOkClick()
{
    wandlo::Guarded([&] {
        const int entries = ListBox1->count();
        for (int i = 0; i < entries; ++i)
            fileList_->AddLine(ListBox1->item(i)->text());
    });
    accept();
}

void TAddForm::ListBox1KeyDown(int Key)
{
    if (Key == Qt::Key_Delete)
        wandlo::DeleteSelectedItems(ListBox1);
}

bool TAddForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress)
        wandlo::Guarded([&] { ListBox1KeyDown(static_cast<QKeyEvent*>(event)->key()); });
    return QDialog::eventFilter(watched, event);
}

// No button is the cancel button: Esc does not close the dialog.
void TAddForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return event->accept();
    QDialog::keyPressEvent(event);
}
