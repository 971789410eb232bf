/*
 * Runs a modal dialog that collects file entries in its own list and copies them to the owner's
 * list on OK. OnMessage hands WM_COMMAND to Command, which picks the handler by control id. A
 * change of directory goes through SetDirectory, which moves the process's current directory and
 * then refills the drive, directory and file lists from directory_. levels_ runs parallel to the
 * directory list's items, so a chosen item can be turned back into its path.
 */
#include "winapp/AddForm.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/files/FileSelection.h"
#include "engine/platform/WideNames.h"
#include "form/AddEntries.h"
#include "winapp/BoxText.h"
#include "winapp/Dialogs.h"
#include "winapp/MainForm.h"

namespace wandlo {

namespace {

const FormTable& Form() { return AddFormTable(); }

int Id(const char* name) { return FormWindow::IdOf(Form(), name); }

const wchar_t* DriveKind(const std::wstring& root)
{
    switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_REMOVABLE: return L"Wechseldatenträger";
    case DRIVE_FIXED: return L"Festplatte";
    case DRIVE_REMOTE: return L"Netzlaufwerk";
    case DRIVE_CDROM: return L"CD-ROM";
    case DRIVE_RAMDISK: return L"RAM-Disk";
    default: return L"Laufwerk";
    }
}

// "C:\" of "C:\web\neu", the share of "\\server\share\neu".
std::string RootOf(const std::string& directory)
{
    std::size_t end = directory.find('\\');
    if (directory.rfind("\\\\", 0) == 0) {
        // A share's root ends at the second backslash behind the leading pair: in
        // "\\server\share\neu" the finds stop at 8 and 14, which gives "\\server\share\".
        end = directory.find('\\', 2);
        end = end == std::string::npos ? end : directory.find('\\', end + 1);
    }
    return end == std::string::npos ? directory + '\\' : directory.substr(0, end + 1);
}

std::string Joined(const std::string& directory, const std::string& name)
{
    // A root such as "C:\" keeps its one backslash; an empty name gives the directory with its
    // separator, which Text relies on.
    return !directory.empty() && directory.back() == '\\' ? directory + name : directory + '\\' + name;
}

}  // namespace

AddForm::AddForm(HWND owner, THListBox& fileList)
    : FormWindow(AddFormTable()), owner_(owner), fileList_(fileList), ListBox1(nullptr)
{
    Create(L"WandloAddForm", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, owner);
    ListBox1 = THListBox(Control("ListBox1"));
    // The directory, shortened to fit: leading directories give way to "...".
    HWND label = Control("Label2");
    SetWindowLongPtrW(label, GWL_STYLE, (GetWindowLongPtrW(label, GWL_STYLE) & ~SS_TYPEMASK) | SS_LEFT | SS_PATHELLIPSIS);
    SetDirectory(CurrentDirectory());
}

void AddForm::ShowModal()
{
    closed_ = false;
    FormShow();
    RECT place;
    GetWindowRect(owner_, &place);
    SetWindowPos(Handle(), nullptr, place.left + Scale(221), place.top + Scale(124), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    EnableWindow(owner_, FALSE);
    ShowWindow(Handle(), SW_SHOW);
    SetFocus(Control("ListBox1"));
    RunMessages(closed_);
    // The owner is enabled before the dialog is hidden, since Windows would otherwise activate
    // some other window in place of a disabled one.
    EnableWindow(owner_, TRUE);
    ShowWindow(Handle(), SW_HIDE);
    SetActiveWindow(owner_);
}

void AddForm::Close() { closed_ = true; }

void AddForm::FormShow()
{
    ListBox1.ClearLines();
    SetWindowTextW(Control("Edit1"), L"*.*");
    SetWindowTextW(Control("Edit2"), L"*.*");
    SendMessageW(Control("FileListBox1"), LB_SETSEL, FALSE, -1);
}

std::string AddForm::Text(const char* control) const { return TypedName(Control(control), Joined(directory_, "")); }

void AddForm::AddEntry(const std::string& entry) { ListBox1.AddLine(WideOf(entry)); }

void AddForm::BtnAddClick()
{
    THListBox files(Control("FileListBox1"));
    std::vector<std::string> selected;
    // The names are gathered before AddFiles is called, so one that the code page lacks fails
    // before an entry is added.
    for (std::size_t i = 0; i < files.Count(); ++i)
        if (files.Selected(i))
            selected.push_back(ExactBytesOf(files.Line(i), directory_));
    AddFiles(directory_, Text("Edit1"), selected, [this](const std::string& entry) { AddEntry(entry); });
    SendMessageW(files.Handle(), LB_SETSEL, FALSE, -1);
}

void AddForm::BtnVerzClick()
{
    AddSubdirectories(directory_, Text("Edit2"), [this](const std::string& entry) { AddEntry(entry); });
}

// The dialog closes after the handler, also when a transfer failed.
void AddForm::BtnOkClick()
{
    Guarded(Handle(), [&] {
        for (std::size_t i = 0; i < ListBox1.Count(); ++i)
            fileList_.AddLine(ListBox1.Line(i));
    });
    Close();
}

void AddForm::SetDirectory(const std::string& directory)
{
    // The directory is entered first: if that fails, directory_ and the lists stay as they were.
    if (!SetCurrentDirectoryW(SystemPath(directory).c_str()))
        throw Failure(ActiveCodePage().FromUtf8("Verzeichnis "), directory,
                      ActiveCodePage().FromUtf8(" lässt sich nicht öffnen"));
    // directory_ must be set before the refills, which read it. The parameter may refer into
    // levels_, which FillDirectories clears, so it must not be used from there on.
    directory_ = CurrentDirectory();
    FillDrives();
    FillDirectories();
    FillFiles();
    SetWindowTextW(Control("Label2"), WideOf(directory_).c_str());
}

void AddForm::FillDrives()
{
    HWND combo = Control("DriveComboBox1");
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    wchar_t roots[512] = {};
    GetLogicalDriveStringsW(511, roots);
    const std::wstring current = WideOf(RootOf(directory_));
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        // The item has to start with the drive's two characters, as in "C: [Festplatte]": Command
        // cuts them out again to find the root.
        const std::wstring shown = std::wstring(root, 2) + L" [" + DriveKind(root) + L"]";
        const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        // For a directory on a share no root matches, and the combo shows no selection.
        if (_wcsicmp(root, current.c_str()) == 0)
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    }
}

// The path from the root down, one item a level, then the subdirectories.
void AddForm::FillDirectories()
{
    HWND list = Control("DirectoryListBox1");
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    levels_.clear();
    std::string path = RootOf(directory_);
    levels_.push_back(path);
    // With "C:\web\neu" the root takes 3 characters, so the walk starts at 3: it finds "web" up to
    // 6, goes on at 7, finds "neu" up to the end at 10, and stops. levels_ then holds "C:\",
    // "C:\web" and "C:\web\neu".
    std::size_t at = path.size();
    while (at < directory_.size()) {
        const std::size_t end = std::min(directory_.find('\\', at), directory_.size());
        path = Joined(path, directory_.substr(at, end - at));
        levels_.push_back(path);
        at = end + 1;
    }
    const std::size_t current = levels_.size() - 1;
    for (const std::string& name : SubdirectoryNames(directory_))
        levels_.push_back(Joined(directory_, name));
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        // Subdirectories share one depth below the current directory: if that is item 2, items 3
        // and up are indented by six spaces.
        const std::size_t depth = std::min(i, current + 1);
        const std::string& level = levels_[i];
        // The root is shown whole, since cutting it after its last backslash would leave nothing.
        const std::string name = i == 0 ? level : level.substr(level.find_last_of('\\') + 1);
        const std::wstring shown = std::wstring(depth * 2, L' ') + WideOf(name);
        // Items must stand in the order of levels_, because Command uses the list's index to look
        // up the path.
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    }
    SendMessageW(list, LB_SETCURSEL, current, 0);
}

void AddForm::FillFiles()
{
    THListBox files(Control("FileListBox1"));
    files.Clear();
    for (const std::string& name : FileNames(directory_))
        files.AddLine(WideOf(name));
}

// The file the user moved to goes to the edit when selected, else "*.*".
void AddForm::FileMoved()
{
    THListBox files(Control("FileListBox1"));
    const LRESULT caret = SendMessageW(files.Handle(), LB_GETCARETINDEX, 0, 0);
    const bool picked = caret >= 0 && files.Selected(static_cast<std::size_t>(caret));
    const std::wstring name = picked ? files.Line(static_cast<std::size_t>(caret)) : L"*.*";
    SetWindowTextW(Control("Edit1"), name.c_str());
}

void AddForm::Command(int id, int code)
{
    if (id == Id("BtnAdd"))
        return BtnAddClick();
    if (id == Id("BtnVerz"))
        return BtnVerzClick();
    if (id == Id("BtnOk"))
        return BtnOkClick();
    if (id == Id("BtnCancel"))
        return Close();
    if (id == Id("DirectoryListBox1") && code == LBN_DBLCLK) {
        const LRESULT at = SendMessageW(Control("DirectoryListBox1"), LB_GETCURSEL, 0, 0);
        // With nothing selected LB_GETCURSEL gives LB_ERR, which is -1, so the sign is tested
        // before the cast to an unsigned index.
        if (at >= 0 && static_cast<std::size_t>(at) < levels_.size())
            SetDirectory(levels_[static_cast<std::size_t>(at)]);
        return;
    }
    if (id == Id("DriveComboBox1") && code == CBN_SELCHANGE) {
        wchar_t shown[64] = {};
        const LRESULT at = SendMessageW(Control("DriveComboBox1"), CB_GETCURSEL, 0, 0);
        SendMessageW(Control("DriveComboBox1"), CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(shown));
        // "D: [Festplatte]" gives "D:\"; without the backslash "D:" would mean the current
        // directory on that drive, not its root.
        return SetDirectory(BytesOf(std::wstring(shown, 2) + L'\\'));
    }
    if (id == Id("FileListBox1") && code == LBN_SELCHANGE)
        return FileMoved();
}

bool AddForm::PreTranslate(MSG& message)
{
    if (message.message == WM_KEYDOWN && message.wParam == VK_DELETE && message.hwnd == ListBox1.Handle()) {
        ListBox1.DeleteSelected();
        return true;
    }
    // "&Filter für Unterverzeichnisse:" has no control to focus: its Alt+F
    // does nothing, where the dialog manager would move to the next stop.
    const bool altF = (message.message == WM_SYSKEYDOWN && message.wParam == 'F') ||
        (message.message == WM_SYSCHAR && (message.wParam == 'f' || message.wParam == 'F'));
    if (altF)
        return true;
    // Enter in the directory list enters the directory.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && message.hwnd == Control("DirectoryListBox1")) {
        // Enter takes the double click's path through Command. It does not come by way of
        // OnMessage, so it needs a Guarded of its own for a directory that cannot be opened.
        Guarded(Handle(), [&] { Command(Id("DirectoryListBox1"), LBN_DBLCLK); });
        return true;
    }
    return FormWindow::PreTranslate(message);
}

LRESULT AddForm::OnMessage(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        // No button is the cancel button: Esc does not close the dialog.
        if (LOWORD(w) != IDCANCEL)
            Guarded(Handle(), [&] { Command(LOWORD(w), HIWORD(w)); });
        return 0;
    case WM_CLOSE:
        // The default handling would destroy the window; setting closed_ instead keeps it for the
        // next ShowModal.
        Close();
        return 0;
    default:
        return FormWindow::OnMessage(message, w, l);
    }
}

}  // namespace wandlo
