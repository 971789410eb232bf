// The add-files dialog on Windows, built from its layout table: entries
// are collected from picked files, a typed name or mask, and one mask per
// subdirectory of a tree, and go to the main window's file list when the
// user confirms. The drive list, the directory list and the file list are
// bound as designed: the drive moves the directory, the directory shows
// itself in a label and refills the files, a file picked goes to the edit.
#pragma once

#include "controls/windows/HListBox.h"
#include "winapp/FormWindow.h"

#include <string>
#include <vector>

namespace wandlo {

class AddForm : public FormWindow {
public:
    AddForm(HWND owner, THListBox& fileList);

    // Until the dialog is closed; the owner is disabled meanwhile.
    void ShowModal();
    bool PreTranslate(MSG& message) override;

private:
    LRESULT OnMessage(UINT message, WPARAM w, LPARAM l) override;
    void Command(int id, int code);
    void FormShow();
    void BtnAddClick();
    void BtnVerzClick();
    void BtnOkClick();
    void Close();
    void AddEntry(const std::string& entry);

    // The directory shown, which is also the process's current directory.
    void SetDirectory(const std::string& directory);
    void FillDrives();
    void FillDirectories();
    void FillFiles();
    void FileMoved();
    std::string Text(const char* control) const;

    HWND owner_;
    THListBox& fileList_;
    THListBox ListBox1;
    std::string directory_;
    std::vector<std::string> levels_;  // the directory list's items as paths
    bool closed_ = true;
};

}  // namespace wandlo
