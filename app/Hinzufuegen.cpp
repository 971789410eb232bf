#include "app/Hinzufuegen.h"

#include "app/Application.h"
#include "app/Bytes.h"
#include "app/FileControls.h"
#include "app/FormParts.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "engine/files/Directories.h"
#include "form/AddEntries.h"

#include <QFrame>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TAddForm* AddForm = nullptr;

TAddForm::TAddForm(THListBox* fileList, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      fileList_(fileList)
{
    const wandlo::FormTable& form = wandlo::AddFormTable();
    setWindowTitle(wandlo::Text(form.title));
    setFixedSize(form.clientWidth, form.clientHeight);
    move(221, 124);
    setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    DirectoryListBox1->SetDirectory(wandlo::FromBytes(wandlo::CurrentDirectory()));
}

// The layout table's controls, then what only this front end sets.
void TAddForm::CreateControls()
{
    wandlo::CreateControls(this, wandlo::AddFormTable());
    const auto button = [this](const char* name) { return wandlo::Made<TButton>(this, name); };
    Bevel1 = wandlo::Made<QFrame>(this, "Bevel1");
    Bevel2 = wandlo::Made<QFrame>(this, "Bevel2");
    Bevel3 = wandlo::Made<QFrame>(this, "Bevel3");
    Label1 = wandlo::Made<TLabel>(this, "Label1");
    Label2 = wandlo::Made<TLabel>(this, "Label2");
    Label3 = wandlo::Made<TLabel>(this, "Label3");
    Label3->setWordWrap(true);
    Label3->setShowAccelChar(true);
    ListBox1 = wandlo::Made<THListBox>(this, "ListBox1");
    ListBox1->installEventFilter(this);
    DriveComboBox1 = wandlo::Made<TDriveComboBox>(this, "DriveComboBox1");
    DirectoryListBox1 = wandlo::Made<TDirectoryListBox>(this, "DirectoryListBox1");
    FileListBox1 = wandlo::Made<TFileListBox>(this, "FileListBox1");
    Edit1 = wandlo::Made<QLineEdit>(this, "Edit1");
    BtnAdd = button("BtnAdd");
    Edit2 = wandlo::Made<QLineEdit>(this, "Edit2");
    BtnVerz = button("BtnVerz");
    BtnOk = button("BtnOk");
    BtnCancel = button("BtnCancel");

    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DirLabel = Label2;
    DirectoryListBox1->FileList = FileListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    FileListBox1->FileEdit = Edit1;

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

void TAddForm::BtnAddClick()
{
    std::vector<std::string> selected;
    const int files = FileListBox1->count();
    for (int i = 0; i < files; ++i)
        if (FileListBox1->item(i)->isSelected())
            selected.push_back(wandlo::ToBytes(FileListBox1->item(i)->text()));
    wandlo::AddFiles(wandlo::ToBytes(DirectoryListBox1->Directory()), wandlo::ToBytes(Edit1->text()), selected,
                     [this](const std::string& entry) { AddEntry(entry); });
    for (int i = 0; i < files; ++i)
        FileListBox1->item(i)->setSelected(false);
}

void TAddForm::BtnVerzClick()
{
    Verz(wandlo::ToBytes(DirectoryListBox1->Directory()), wandlo::ToBytes(Edit2->text()));
}

void TAddForm::Verz(const std::string& directory, const std::string& mask)
{
    wandlo::AddSubdirectories(directory, mask, [this](const std::string& entry) { AddEntry(entry); });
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
