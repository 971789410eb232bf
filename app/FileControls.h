// Stand-ins for the platform's file controls, bound as the add-files dialog
// wants them: the drive chooser moves the directory list, the directory
// list shows its directory in a label and refills the file list, and the
// file list puts the name the user moves to into an edit.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <string>

class QLineEdit;
class TLabel;
class TDirectoryListBox;
class TFileListBox;

// The file system roots of this platform: "/" and the mount points.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* owner);
    TDirectoryListBox* DirList = nullptr;
    // Shows the root that holds `directory`.
    void ShowDriveOf(const QString& directory);

private:
    void DriveChosen(int index);
};

// The path from the root down to the current directory, one item a level,
// then the current directory's subdirectories; double click or Enter enters
// an item. Each change also becomes the process's current directory, unless
// the list only browses (a file dialog's list leaves it alone).
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* owner);

    // A full path without a trailing "/", but at the root.
    QString Directory() const { return directory_; }
    void SetDirectory(const QString& directory);

    TLabel* DirLabel = nullptr;
    TFileListBox* FileList = nullptr;
    TDriveComboBox* DriveCombo = nullptr;
    bool MovesProcess = true;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refill();
    void ShowInLabel();
    void Enter(QListWidgetItem* item);

    QString directory_;
};

// The bare names of a directory's files that match the mask, sorted,
// several selectable.
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* owner);

    void SetDirectory(const QString& directory);
    // "*" any run, "?" one character; "*.*" lists every file.
    void SetMask(const QString& mask);
    QString Mask() const { return mask_; }
    QLineEdit* FileEdit = nullptr;

protected:
    // The user moves the focused item: the edit gets that file's name when
    // it is selected, else "*.*". Selecting from code leaves the edit alone.
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Refill();
    void TellEdit(QListWidgetItem* before);

    QString directory_;
    QString mask_ = QStringLiteral("*.*");
};

namespace wandlo {
// A path shortened for a label of `width` pixels: leading directories give
// way to "...".
QString MinimizedPath(const QString& path, const QFontMetrics& metrics, int width);
}  // namespace wandlo
