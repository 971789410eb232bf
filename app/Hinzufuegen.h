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

    THListBox* ListBox1;
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TFileListBox* FileListBox1;
    QLineEdit* Edit1;
    TButton* BtnAdd;
    QLineEdit* Edit2;
    TButton* BtnVerz;
    TButton* BtnOk;
    TButton* BtnCancel;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    QFrame* Bevel1;
    QFrame* Bevel2;
    QFrame* Bevel3;

    void FormShow();
    void BtnAddClick();
    void BtnVerzClick();
    // Adds one entry per subdirectory below D (which ends in "/"), depth first.
    void Verz(const std::string& D, const std::string& M);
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
