#include "app/ProjectDialog.h"

#include "app/Bytes.h"
#include "app/FileControls.h"
#include "app/FormParts.h"
#include "app/Guarded.h"
#include "controls/Label.h"
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/files/FileAccess.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

std::string Joined(const std::string& directory, const std::string& name)
{
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + '/' + name;
}

// The directory that holds `path` (an absolute path).
std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string NamePart(const std::string& path) { return path.substr(wandlo::DirectoryPart(path).size()); }

// A name without a dot gets the default extension; in the open dialog not
// when a file of exactly that name exists.
std::string WithDefaultExt(const std::string& path, const FileDialogDescription& description)
{
    if (description.DefaultExt.isEmpty() || NamePart(path).find('.') != std::string::npos)
        return path;
    if (description.kind == FileDialogDescription::Open && wandlo::IsExistingFile(path))
        return path;
    return path + '.' + wandlo::ToBytes(description.DefaultExt);
}

// "Projekt-Dateien (*.wdl)" shows what matches "*.wdl".
QString MaskOf(const QString& filter)
{
    const qsizetype open = filter.lastIndexOf(QChar('('));
    const qsizetype close = filter.lastIndexOf(QChar(')'));
    return open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : QStringLiteral("*.*");
}

QLabel* Heading(const QString& caption, QWidget* buddy, QWidget* owner)
{
    auto* label = new QLabel(caption, owner);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

TProjectDialog::TProjectDialog(const FileDialogDescription& description, const QString& shownName, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      description_(description)
{
    const bool save = description.kind == FileDialogDescription::Save;
    setWindowTitle(save ? QStringLiteral("Speichern unter") : QStringLiteral("Öffnen"));
    setFont(wandlo::DesignFont(QStringLiteral("MS Sans Serif")));
    CreateControls();
    BtnOk->setText(save ? QStringLiteral("&Speichern") : QStringLiteral("Ö&ffnen"));
    PlaceControls();
    BindControls();
    StartIn(shownName);
    resize(520, 340);
}

void TProjectDialog::CreateControls()
{
    FileNameEdit = new QLineEdit(this);
    FileListBox1 = new TFileListBox(this);
    FileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    FilterComboBox1 = new QComboBox(this);
    FilterComboBox1->addItems(description_.Filter);
    DirLabel = new TLabel(QString(), this, {0, 0, 160, fontMetrics().height()});
    DirectoryListBox1 = new TDirectoryListBox(this);
    DirectoryListBox1->MovesProcess = false;  // browsing for a project leaves the process where it is
    DriveComboBox1 = new TDriveComboBox(this);
    BtnOk = wandlo::MakeButton(this, QString(), {0, 0, 81, 25});
    BtnCancel = wandlo::MakeButton(this, QStringLiteral("Abbrechen"), {0, 0, 81, 25});
    wandlo::SetTabOrder({FileNameEdit, FileListBox1, FilterComboBox1, DirectoryListBox1, DriveComboBox1, BtnOk,
                         BtnCancel});
}

// Name and type on the left, the directories on the right, the buttons
// beside them; the lists take what the dialog grows by.
void TProjectDialog::PlaceControls()
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(6);
    grid->addWidget(Heading(QStringLiteral("Datei&name:"), FileNameEdit, this), 0, 0);
    grid->addWidget(FileNameEdit, 1, 0);
    grid->addWidget(FileListBox1, 2, 0);
    grid->addWidget(Heading(QStringLiteral("Datei&typ:"), FilterComboBox1, this), 3, 0);
    grid->addWidget(FilterComboBox1, 4, 0);
    grid->addWidget(Heading(QStringLiteral("&Verzeichnisse:"), DirectoryListBox1, this), 0, 1);
    DirLabel->setMinimumHeight(fontMetrics().lineSpacing() + 2);
    DirLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    grid->addWidget(DirLabel, 1, 1);
    grid->addWidget(DirectoryListBox1, 2, 1);
    grid->addWidget(Heading(QStringLiteral("&Laufwerke:"), DriveComboBox1, this), 3, 1);
    grid->addWidget(DriveComboBox1, 4, 1);
    for (TButton* button : {BtnOk, BtnCancel})
        button->setFixedSize(button->size());
    grid->addWidget(BtnOk, 1, 2);
    grid->addWidget(BtnCancel, 2, 2, Qt::AlignTop);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

void TProjectDialog::BindControls()
{
    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DirLabel = DirLabel;
    DirectoryListBox1->FileList = FileListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    // The file the user moves to or clicks becomes the name; the type only
    // filters the list and never touches the name typed.
    connect(FileListBox1, &QListWidget::itemSelectionChanged, this,
            [this] { ShowFile(FileListBox1->selectedItems().value(0)); });
    connect(FileListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ShowFile(item); });
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        ShowFile(item);
        Confirm();
    });
    connect(FilterComboBox1, &QComboBox::currentIndexChanged, this,
            [this](int index) { FileListBox1->SetMask(MaskOf(description_.Filter.value(index))); });
    connect(BtnOk, &QPushButton::clicked, this, [this] { wandlo::Guarded([&] { Confirm(); }); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TProjectDialog::ShowFile(const QListWidgetItem* item)
{
    if (item && item->isSelected())
        FileNameEdit->setText(item->text());
}

void TProjectDialog::StartIn(const QString& shownName)
{
    FileListBox1->SetMask(MaskOf(description_.Filter.value(0)));
    // A directory that cannot be read must not keep the dialog from opening.
    std::string directory = wandlo::CurrentDirectory();
    if (!wandlo::IsSearchable(directory))
        directory = "/";
    std::string name = wandlo::ToBytes(shownName);
    if (!name.empty()) {
        const std::string full = name.front() == '/' ? name : Joined(directory, name);
        if (wandlo::IsSearchable(Parent(full))) {
            directory = Parent(full);
            name = NamePart(full);
        }
    }
    DirectoryListBox1->SetDirectory(wandlo::FromBytes(directory));
    FileNameEdit->setText(wandlo::FromBytes(name));
    FileNameEdit->selectAll();
    FileNameEdit->setFocus(Qt::OtherFocusReason);
}

void TProjectDialog::Confirm()
{
    const std::string typed = wandlo::ToBytes(FileNameEdit->text());
    if (typed.empty())
        return;
    const std::string here = wandlo::ToBytes(DirectoryListBox1->Directory());
    const std::string path =
        wandlo::ToBytes(QDir::cleanPath(wandlo::FromBytes(typed.front() == '/' ? typed : Joined(here, typed))));
    if (wandlo::IsDirectory(path)) {
        DirectoryListBox1->SetDirectory(wandlo::FromBytes(path));
        FileNameEdit->clear();
        return;
    }
    if (wandlo::HasWildcard(NamePart(path))) {
        if (wandlo::IsDirectory(Parent(path)))
            DirectoryListBox1->SetDirectory(wandlo::FromBytes(Parent(path)));
        FileListBox1->SetMask(wandlo::FromBytes(NamePart(path)));
        return;
    }
    chosen_ = wandlo::FromBytes(WithDefaultExt(path, description_));
    accept();
}

// Enter confirms wherever the focus is, but on a button, which presses
// itself, and in the directory list, which enters the directory.
void TProjectDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        wandlo::Guarded([&] { Confirm(); });
        return event->accept();
    }
    QDialog::keyPressEvent(event);
}
