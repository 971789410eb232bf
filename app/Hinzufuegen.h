// The add-files dialog: entries are collected from picked files, a typed
// name or mask, and one mask per subdirectory of a tree, and go to the main
// window's file list when the user confirms.
#pragma once

#include <QDialog>
#include <string>

class QFrame;
class QLineEdit;
class TButton;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class THListBox;
class TLabel;

class TAddForm : public QDialog {
    Q_OBJECT
public:
    // `fileList` is the list that the confirmed entries go to.
    explicit TAddForm(THListBox* fileList, QWidget* owner = nullptr);

    THListBox* ListBox1;  // the entries collected, for the main window's list
    TDriveComboBox* DriveComboBox1;  // the file system root shown
    TDirectoryListBox* DirectoryListBox1;  // the directory whose files are shown
    TFileListBox* FileListBox1;  // that directory's files, several selectable
    QLineEdit* Edit1;  // a typed name or mask, for "&Dateien hinzufügen"
    TButton* BtnAdd;  // "&Dateien hinzufügen": the selected files or the typed text
    QLineEdit* Edit2;  // the mask for each subdirectory
    TButton* BtnVerz;  // "&Unterverzeichnisse hinzufügen": one entry per subdirectory
    TButton* BtnOk;  // "&Ok": the entries go to the main window's list
    TButton* BtnCancel;  // "&Abbruch": closes, nothing goes over
    TLabel* Label1;  // "Ausgewählte Dateien", heads the entries
    TLabel* Label2;  // the current directory, shortened to fit
    TLabel* Label3;  // "&Filter für Unterverzeichnisse:", heads Edit2
    QFrame* Bevel1;  // frames the subdirectory controls
    QFrame* Bevel2;  // frames the file controls
    QFrame* Bevel3;  // frames Ok and Abbruch

    void FormShow();
    void BtnAddClick();
    void BtnVerzClick();
    // Adds one entry per subdirectory below `directory`, depth first, each
    // with `mask`.
    void Verz(const std::string& directory, const std::string& mask);
    void BtnOkClick();
    void ListBox1KeyDown(int Key);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void AddEntry(const std::string& entry);

    THListBox* const fileList_;
};

extern TAddForm* AddForm;
