#include "winapp/Dialogs.h"

#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"
#include "form/FormLayout.h"
#include "winapp/FormWindow.h"

#include <commdlg.h>

namespace wandlo {

namespace {

HHOOK questionHook = nullptr;

// The message box's own buttons get the design's captions as it opens,
// whatever language the system gives them.
LRESULT CALLBACK CaptionButtons(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(w);
        SetDlgItemTextW(box, IDYES, L"&Ja");
        SetDlgItemTextW(box, IDNO, L"&Nein");
        SetDlgItemTextW(box, IDCANCEL, L"Abbrechen");
        UnhookWindowsHookEx(questionHook);
        questionHook = nullptr;
    }
    return CallNextHookEx(nullptr, code, w, l);
}

}  // namespace

void ShowError(HWND owner, std::exception_ptr failure)
{
    const std::wstring message = WideOf(WithFullStop(MessageOf(failure)));
    MessageBoxW(owner, message.c_str(), L"Wandlo", MB_OK | MB_ICONERROR);
}

void ShowInformation(HWND owner, const std::wstring& message)
{
    MessageBoxW(owner, message.c_str(), L"Wandlo", MB_OK | MB_ICONINFORMATION);
}

OverwriteAnswer AskOverwrite(HWND owner)
{
    questionHook = SetWindowsHookExW(WH_CBT, &CaptionButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, L"Die Datei existiert bereits. Soll Sie überschrieben werden?",
                                   L"Bestätigung", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (questionHook) {
        UnhookWindowsHookEx(questionHook);
        questionHook = nullptr;
    }
    switch (answer) {
    case IDYES: return OverwriteAnswer::Yes;
    case IDNO: return OverwriteAnswer::No;
    default: return OverwriteAnswer::Cancel;  // also Esc and the close box
    }
}

bool ChooseProjectFile(HWND owner, ProjectDialog kind, const std::wstring& shown, std::wstring& chosen)
{
    // Each type as caption and pattern, each followed by a NUL, and a NUL at the end.
    std::wstring filter;
    for (const FileType& type : ProjectFileTypes())
        filter += Wide(type.caption) + L'\0' + Wide(type.pattern) + L'\0';
    const std::wstring extension = Wide(kProjectExtension);
    std::wstring name = shown;
    name.resize(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrDefExt = extension.c_str();
    dialog.lpstrTitle = kind == ProjectDialog::Open ? L"Öffnen" : L"Speichern unter";
    // The form asks itself before a project is saved over another.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
        (kind == ProjectDialog::Open ? OFN_FILEMUSTEXIST : 0);
    const BOOL confirmed = kind == ProjectDialog::Open ? GetOpenFileNameW(&dialog) : GetSaveFileNameW(&dialog);
    if (!confirmed)
        return false;
    chosen = name.c_str();
    return true;
}

}  // namespace wandlo
