// The Windows window's modal dialogs: the error box, the notice, the
// overwrite question and the project file dialogs.
#pragma once

#include "form/ProjectCommands.h"

#include <exception>
#include <string>
#include <windows.h>

namespace wandlo {

// Titled "Wandlo", error icon, one OK button; the message ends in a full stop.
void ShowError(HWND owner, std::exception_ptr failure);
// Titled "Wandlo", information icon, one OK button.
void ShowInformation(HWND owner, const std::wstring& message);
// "Die Datei existiert bereits. Soll Sie überschrieben werden?", titled
// "Bestätigung", with the buttons "&Ja", "&Nein" and "Abbrechen".
OverwriteAnswer AskOverwrite(HWND owner);

enum class ProjectDialog { Open, Save };
// GetOpenFileNameW or GetSaveFileNameW with the project types, `shown`
// filled in: true and `chosen` the full path when it is confirmed.
bool ChooseProjectFile(HWND owner, ProjectDialog kind, const std::wstring& shown, std::wstring& chosen);

// Runs a handler and shows what escapes it in the error box.
template <typename Command>
void Guarded(HWND owner, Command&& command)
{
    try {
        command();
    } catch (...) {
        ShowError(owner, std::current_exception());
    }
}

}  // namespace wandlo
