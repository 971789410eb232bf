// The main window on Windows: the file list, the old and the new box, the
// case option, the status line and the command buttons, built from the
// main form's layout table.
#pragma once

#include "controls/windows/HListBox.h"
#include "controls/windows/Url.h"
#include "form/ProjectCommands.h"
#include "form/WindowRun.h"
#include "winapp/FormWindow.h"
#include "winapp/RunBindings.h"

#include <cstdint>

#include <memory>
#include <string>
#include <vector>

namespace wandlo {

class AddForm;

class MainForm : public FormWindow, private ProjectForm {
public:
    // `arguments` is the command line as bytes, the program's path first.
    explicit MainForm(const std::vector<std::string>& arguments);
    ~MainForm() override;

    // Shown centred on the screen with the focus on "Dateien &hinzufügen".
    void Show(int how);
    bool PreTranslate(MSG& message) override;

private:
    LRESULT OnMessage(UINT message, WPARAM w, LPARAM l) override;
    void Command(int id);
    void DelBtnClick() { ListBox1.DeleteSelected(); }
    void AddBtnClick();
    void BtnSwitchClick();
    void BtnCancelClick() { cancel_ = true; }
    void BtnSaveClick();
    void BtnLoadClick();
    void BtnErsClick();
    void SetRunning(bool running);
    void EndRun();

    // The project commands' view of the window.
    std::size_t EntryCount() override { return ListBox1.Count(); }
    std::string Entry(std::size_t i) override;
    void AddEntry(const std::string& entry) override;
    void ClearEntries() override { ListBox1.Clear(); }
    std::string BoxText(Box box) override;
    void SetBoxText(Box box, const std::string& text, const std::string& file) override;
    OverwriteAnswer AskOverwrite() override;
    bool ChooseSaveName(bool showName, std::string& chosen) override;
    bool ChooseOpenName(std::string& chosen) override;

    HWND Memo(Box box) const { return Control(box == Box::Old ? "Memo1" : "Memo2"); }

    // A label sized to its text, its design width the least.
    void SetLabel(const char* name, const std::wstring& text);
    void PlaceCurrentFile();
    void OpenManualFailed(const std::wstring& link);

    THListBox ListBox1{nullptr};
    std::unique_ptr<TUrl> Url1;
    std::unique_ptr<AddForm> addForm_;
    ProjectCommands projects_{*this};
    std::wstring openName_, saveName_;  // what each project dialog remembers
    bool running_ = false;
    bool closeRequested_ = false;
    bool cancel_ = false;  // the run button's Tag
    std::uint32_t Zahl = 0;
    std::unique_ptr<BoxPairs> pairs_;
    std::unique_ptr<WindowHooks> hooks_;
    std::unique_ptr<WindowRun> run_;
};

// The window's text and the engine's bytes in the code page in force.

}  // namespace wandlo
