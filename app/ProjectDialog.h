// The project open and save dialog. Its directory and file lists come from
// the engine's directory search, so every name is listed and chosen by its
// bytes, also one that is no valid UTF-8.
#pragma once

#include "app/Dialogs.h"

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class TButton;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TLabel;

class TProjectDialog : public QDialog {
    Q_OBJECT
public:
    // Opens in the directory of `shownName` (else the current directory)
    // with its name part filled in and the first type chosen.
    TProjectDialog(const FileDialogDescription& description, const QString& shownName, QWidget* owner);

    QLineEdit* FileNameEdit;  // a name, a path, a directory or a mask
    TFileListBox* FileListBox1;  // the files of the directory that match the type
    QComboBox* FilterComboBox1;  // the types of the description
    TLabel* DirLabel;  // the directory shown, shortened to fit
    TDirectoryListBox* DirectoryListBox1;  // the path down to it and its subdirectories
    TDriveComboBox* DriveComboBox1;  // the file system roots
    TButton* BtnOk;  // "Ö&ffnen" or "&Speichern"
    TButton* BtnCancel;  // "Abbrechen"

    // What Enter and the OK button do with the typed text: a directory is
    // entered, a mask filters the list, a file name closes the dialog.
    void Confirm();
    // The full path chosen, once the dialog is accepted.
    QString Chosen() const { return chosen_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void PlaceControls();
    void BindControls();
    void ShowFile(const QListWidgetItem* item);
    void StartIn(const QString& shownName);

    const FileDialogDescription description_;
    QString chosen_;
};
