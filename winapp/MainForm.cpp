#include "winapp/MainForm.h"

#include "engine/platform/WideNames.h"
#include "winapp/AddForm.h"
#include "winapp/BoxText.h"
#include "winapp/Dialogs.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace wandlo {

namespace {

const FormTable& Form() { return MainFormTable(); }

int Id(const char* name) { return FormWindow::IdOf(Form(), name); }

// The manual beside the program.
std::wstring ManualPath()
{
    std::wstring program(32768, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    return program.substr(0, program.find_last_of(L'\\') + 1) + L"Handbuch.html";
}

const char* BoxName(Box box) { return box == Box::Old ? "Alt" : "Neu"; }

}  // namespace

MainForm::MainForm(const std::vector<std::string>& arguments) : FormWindow(MainFormTable())
{
    Create(L"WandloForm1", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, nullptr);
    ListBox1 = THListBox(Control("ListBox1"));
    Url1 = std::make_unique<TUrl>(Control("Url1"));
    Url1->SetLink(ManualPath());
    Url1->OnOpenFailed = [this](const std::wstring& link) { OpenManualFailed(link); };
    for (const char* memo : {"Memo1", "Memo2"})
        SendMessageW(Control(memo), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);  // not the 30,000 characters of old
    addForm_ = std::make_unique<AddForm>(Handle(), ListBox1);
    pairs_ = std::make_unique<BoxPairs>(Memo(Box::Old), Memo(Box::New));
    hooks_ = std::make_unique<WindowHooks>(Control("CheckBox1"), cancel_,
                                           [this](const char* label, const std::wstring& text) { SetLabel(label, text); });
    run_ = std::make_unique<WindowRun>(*pairs_, *hooks_, Zahl);
    Guarded(Handle(), [&] {
        if (projects_.LoadStartProject(arguments))
            openName_ = WideOf(arguments[1]);
    });
}

MainForm::~MainForm() = default;

void MainForm::Show(int how)
{
    RECT outer, work;
    GetWindowRect(Handle(), &outer);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    SetWindowPos(Handle(), nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(Handle(), how);
    SetFocus(Control("AddBtn"));
}

void MainForm::OpenManualFailed(const std::wstring& link)
{
    ShowInformation(Handle(), L"Das Handbuch lässt sich hier nicht anzeigen. Öffnen Sie die Datei " + link +
                                  L" von Hand in einem Browser.");
}

void MainForm::SetLabel(const char* name, const std::wstring& text)
{
    SetCaption(name, text);
    if (std::string_view(name) == "LZahl")
        PlaceCurrentFile();
}

void MainForm::PlaceCurrentFile()
{
    RECT total;
    GetWindowRect(Control("LZahl"), &total);
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&total), 2);
    const int shift = CurrentFileShift(MulDiv(total.right, 96, Scale(96)));
    for (const char* name : {"Label4", "LFile"}) {
        const ControlRow& row = wandlo::Control(Form(), name);
        SetWindowPos(Control(name), nullptr, Scale(row.place.left + shift), Scale(row.place.top), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

std::string MainForm::Entry(std::size_t i) { return BytesOf(ListBox1.Line(i)); }

void MainForm::AddEntry(const std::string& entry) { ListBox1.AddLine(WideOf(entry)); }

std::string MainForm::BoxText(Box box) { return wandlo::BoxText(Memo(box), BoxName(box)); }

void MainForm::SetBoxText(Box box, const std::string& text, const std::string& file)
{
    pairs_->Changed();
    wandlo::SetBoxText(Memo(box), text, BoxName(box), file);
}

OverwriteAnswer MainForm::AskOverwrite() { return wandlo::AskOverwrite(Handle()); }

bool MainForm::ChooseSaveName(bool showName, std::string& chosen)
{
    std::wstring name;
    if (!ChooseProjectFile(Handle(), ProjectDialog::Save, showName ? saveName_ : std::wstring(), name))
        return false;
    saveName_ = name;
    chosen = ExactBytesOf(name, "");
    return true;
}

bool MainForm::ChooseOpenName(std::string& chosen)
{
    std::wstring name;
    if (!ChooseProjectFile(Handle(), ProjectDialog::Open, openName_, name))
        return false;
    openName_ = name;
    chosen = ExactBytesOf(name, "");
    return true;
}

void MainForm::BtnSaveClick() { projects_.Save(BytesOf(saveName_)); }

void MainForm::BtnLoadClick()
{
    if (!running_)
        projects_.Load();
}

void MainForm::AddBtnClick() { addForm_->ShowModal(); }

// Each box gets the other's lines, each line followed by a line break.
void MainForm::BtnSwitchClick()
{
    const auto lines = [this](Box box) {
        std::wstring text = WindowText(Memo(box));
        if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, L"\r\n") != 0))
            text += L"\r\n";
        return text;
    };
    const std::wstring oldLines = lines(Box::Old);
    SetWindowTextW(Memo(Box::Old), lines(Box::New).c_str());
    SetWindowTextW(Memo(Box::New), oldLines.c_str());
    pairs_->Changed();  // during a run the pairs change from its next reads
}

void MainForm::BtnErsClick()
{
    // An input message delivered after a run must not start another one.
    if (running_)
        return;
    // A hidden button keeps the focus it has: it goes to the cancel button.
    if (GetFocus() == Control("BtnErs"))
        SetFocus(Control("BtnCancel"));
    ShowWindow(Control("BtnErs"), SW_HIDE);
    SetRunning(true);
    hooks_->StartRun();
    ListEntries list(ListBox1);
    std::exception_ptr failure;
    try {
        run_->Run(list, projects_.Project(), [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); });
    } catch (...) {
        cancel_ = false;  // back to idle after a failure too
        failure = std::current_exception();
    }
    EndRun();
    // Shown here, before a close asked for during the run ends the program.
    if (failure)
        ShowError(Handle(), failure);
    if (closeRequested_)
        DestroyWindow(Handle());
}

// The other commands run nested inside the run, which reads the list, the
// boxes and the case option live. A project load would replace the list
// and both boxes under the run at once, so it waits for the run's end.
void MainForm::SetRunning(bool running)
{
    running_ = running;
    EnableWindow(Control("BtnLoad"), running ? FALSE : TRUE);
}

void MainForm::EndRun()
{
    // What the user clicked or typed while the run worked is handled as
    // during the run, before the run button is back in its place: a late
    // second click of a double click must not start the run again.
    PumpMessages();
    hooks_->EndRun();
    ShowWindow(Control("BtnErs"), SW_SHOW);
    SetRunning(false);
}

void MainForm::Command(int id)
{
    if (id == Id("AddBtn"))
        return AddBtnClick();
    if (id == Id("DelBtn"))
        return DelBtnClick();
    if (id == Id("BtnCancel"))
        return BtnCancelClick();
    if (id == Id("BtnSwitch"))
        return BtnSwitchClick();
    if (id == Id("BtnSave"))
        return BtnSaveClick();
    if (id == Id("BtnLoad"))
        return BtnLoadClick();
    if (id == Id("BtnErs"))
        return BtnErsClick();
}

bool MainForm::PreTranslate(MSG& message)
{
    const bool keyDown = message.message == WM_KEYDOWN;
    if (keyDown && message.wParam == VK_DELETE && message.hwnd == ListBox1.Handle()) {
        DelBtnClick();
        return true;
    }
    // A double click is one run: its second click may come after a short
    // run is over and must not start another.
    if (message.message == WM_LBUTTONDBLCLK && message.hwnd == Control("BtnErs"))
        return true;
    // Tab leaves a box, as everywhere else on the form.
    if (keyDown && message.wParam == VK_TAB && (message.hwnd == Memo(Box::Old) || message.hwnd == Memo(Box::New)) &&
        GetKeyState(VK_CONTROL) >= 0) {
        const bool back = GetKeyState(VK_SHIFT) < 0;
        SetFocus(GetNextDlgTabItem(Handle(), message.hwnd, back));
        return true;
    }
    return FormWindow::PreTranslate(message);
}

LRESULT MainForm::OnMessage(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED)
            Guarded(Handle(), [&] { Command(LOWORD(w)); });
        // The user's edits; the program's own tell the pairs themselves.
        if (HIWORD(w) == EN_CHANGE && pairs_)
            pairs_->Changed();
        return 0;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(l) == Url1->Handle())
            return reinterpret_cast<LRESULT>(TUrl::Colour(reinterpret_cast<HDC>(w)));
        break;
    case WM_CLOSE:
        // A close request during a run takes effect when the run is over.
        if (running_)
            closeRequested_ = true;
        else
            DestroyWindow(Handle());
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return FormWindow::OnMessage(message, w, l);
}

}  // namespace wandlo
