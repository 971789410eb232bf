/*
 * Links a drive box, a directory list, a file list, a path label and a name edit into one file
 * browser. A choice in the drive box or the directory list ends in
 * TDirectoryListBox::SetDirectory, which checks the directory, refills its own list and then
 * passes the path on to the label, the file list and the drive box. The file list shows the names
 * that match its mask and reports the current one to the edit. The links between the controls are
 * pointers that may be null, and a null one is skipped.
 */
#include "app/FileControls.h"

#include "app/Bytes.h"
#include "controls/Label.h"
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/base/Failure.h"
#include "engine/files/FileSelection.h"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStorageInfo>
#include <QStyle>

namespace {

constexpr int kLevelRole = Qt::UserRole;  // the full path an item stands for

QString Child(const QString& directory, const QString& name)
{
    // The root already ends in a slash: "/" and "usr" give "/usr", "/usr" and "share" give
    // "/usr/share". An empty name yields the directory with a closing slash, which ShowDriveOf
    // uses as a prefix.
    return directory.endsWith(QChar('/')) ? directory + name : directory + QChar('/') + name;
}

bool IsMove(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
           key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

}  // namespace

QString wandlo::MinimizedPath(const QString& path, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    QStringList parts = path.split(QChar('/'), Qt::SkipEmptyParts);
    // Leading directories go one at a time: "/usr/share/doc" is tried as "/.../share/doc", then as
    // "/.../doc". The last name is kept even if it is still too wide.
    while (parts.size() > 1) {
        parts.removeFirst();
        const QString shortened = QStringLiteral("/.../") + parts.join(QChar('/'));
        if (metrics.horizontalAdvance(shortened) <= width)
            return shortened;
    }
    return QStringLiteral("/.../") + parts.join(QChar('/'));
}

TDriveComboBox::TDriveComboBox(QWidget* owner) : QComboBox(owner)
{
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
            roots << volume.rootPath();
    // The sort leaves "/" at index 0, which ShowDriveOf takes as its fallback.
    std::sort(roots.begin() + 1, roots.end());
    for (const QString& root : roots)
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root);
    // The activated signal comes from a user's choice only, so setCurrentIndex in ShowDriveOf does
    // not lead back into SetDirectory.
    connect(this, qOverload<int>(&QComboBox::activated), this, &TDriveComboBox::DriveChosen);
}

void TDriveComboBox::ShowDriveOf(const QString& directory)
{
    int best = 0;
    for (int i = 0; i < count(); ++i) {
        const QString root = itemText(i);
        // The longest matching root wins: "/mnt/usb/x" lies under both "/" and "/mnt/usb" and gets
        // the second. Comparing with the closing slash keeps "/mnt/usb2" from matching "/mnt/usb".
        if ((directory == root || directory.startsWith(Child(root, QString()))) &&
            root.size() > itemText(best).size())
            best = i;
    }
    setCurrentIndex(best);
}

void TDriveComboBox::DriveChosen(int index)
{
    if (DirList)
        DirList->SetDirectory(itemText(index));
}

TDirectoryListBox::TDirectoryListBox(QWidget* owner) : QListWidget(owner)
{
    setIconSize(QSize(16, 16));
    connect(this, &QListWidget::itemDoubleClicked, this, &TDirectoryListBox::Enter);
}

void TDirectoryListBox::SetDirectory(const QString& directory)
{
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    // With MovesProcess set, the process's working directory changes too; otherwise the directory
    // is only tested. The check comes before any member or control is touched, so after a failure
    // the lists and the label still show the previous directory.
    if (!(MovesProcess ? wandlo::ChangeDirectory(wandlo::ToBytes(clean)) : wandlo::IsSearchable(wandlo::ToBytes(clean))))
        throw wandlo::Failure(wandlo::ToBytes(QStringLiteral("Verzeichnis ") + clean +
                                         QStringLiteral(" kann nicht geöffnet werden")));
    directory_ = clean;
    Refill();
    ShowInLabel();
    if (FileList)
        FileList->SetDirectory(directory_);
    if (DriveCombo)
        DriveCombo->ShowDriveOf(directory_);
}

void TDirectoryListBox::ShowInLabel()
{
    // The path is fitted to the width of this list, not to the label's own.
    if (DirLabel)
        DirLabel->setText(wandlo::MinimizedPath(directory_, DirLabel->fontMetrics(), width()));
}

// In a dialog that can be resized, the path is shortened anew.
void TDirectoryListBox::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    ShowInLabel();
}

void TDirectoryListBox::Refill()
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QString level = QStringLiteral("/");
    const QStringList parts = directory_.split(QChar('/'), Qt::SkipEmptyParts);
    auto addLevel = [&](const QString& caption, const QString& path, int depth) {
        auto* item = new QListWidgetItem(open, QString(depth * 2, QChar(' ')) + caption, this);
        // The caption is indented for display, so the path to enter is kept apart from it as item
        // data.
        item->setData(kLevelRole, path);
    };
    addLevel(level, level, 0);
    for (int depth = 0; depth < parts.size(); ++depth) {
        level = Child(level, parts[depth]);
        addLevel(parts[depth], level, depth + 1);
    }
    // Done before the subdirectories are added, while the last row is still the directory itself.
    // For "/usr/share" that is row 2, indented by 4 spaces, and its subdirectories follow with 6.
    setCurrentRow(count() - 1);
    const int depth = static_cast<int>(parts.size()) + 1;
    for (const std::string& name : wandlo::SubdirectoryNames(wandlo::ToBytes(directory_))) {
        const QString shown = wandlo::FromBytes(name);
        auto* item = new QListWidgetItem(closed, QString(depth * 2, QChar(' ')) + shown, this);
        item->setData(kLevelRole, Child(directory_, shown));
    }
}

void TDirectoryListBox::Enter(QListWidgetItem* item)
{
    // The path is copied out of the item before the call, because refilling the list deletes the
    // item.
    if (item)
        SetDirectory(item->data(kLevelRole).toString());
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter open the current directory and are not passed on, so a surrounding dialog
    // does not take them for its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return Enter(currentItem());
    QListWidget::keyPressEvent(event);
}

TFileListBox::TFileListBox(QWidget* owner) : QListWidget(owner)
{
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TFileListBox::SetDirectory(const QString& directory)
{
    directory_ = directory;
    Refill();
    // The edit goes back to the mask, since a name shown there belonged to the previous directory.
    if (FileEdit)
        FileEdit->setText(mask_);
}

void TFileListBox::SetMask(const QString& mask)
{
    mask_ = mask;
    Refill();
}

void TFileListBox::Refill()
{
    clear();
    // Until a directory is set the list stays empty, so the mask can be set first.
    if (directory_.isEmpty())
        return;
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    const std::string mask = wandlo::ToBytes(mask_);
    for (const std::string& name : wandlo::FileNames(wandlo::ToBytes(directory_)))
        if (wandlo::MatchesMask(mask, name))
            new QListWidgetItem(icon, wandlo::FromBytes(name), this);
}

void TFileListBox::mousePressEvent(QMouseEvent* event)
{
    // Remembered before the base class handles the event, which may move the current item;
    // TellEdit compares the two.
    QListWidgetItem* before = currentItem();
    QListWidget::mousePressEvent(event);
    TellEdit(before);
}

void TFileListBox::keyPressEvent(QKeyEvent* event)
{
    QListWidgetItem* before = currentItem();
    QListWidget::keyPressEvent(event);
    // Where one file is chosen, a move that stays on the focused item, the
    // only one or the first, chooses it all the same.
    QListWidgetItem* now = currentItem();
    if (selectionMode() == SingleSelection && now && !now->isSelected() && IsMove(event->key()))
        now->setSelected(true);
    TellEdit(before);
}

void TFileListBox::TellEdit(QListWidgetItem* before)
{
    QListWidgetItem* now = currentItem();
    // If the current item is the same as before, the edit keeps its text, including anything the
    // user typed.
    if (!FileEdit || !now || now == before)
        return;
    // In extended selection the current item can be unselected, for instance by a Ctrl click; the
    // edit then shows the mask instead of a name.
    FileEdit->setText(now->isSelected() ? now->text() : mask_);
}
