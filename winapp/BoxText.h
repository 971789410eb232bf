// The texts of the Windows window's edits as bytes in the code page in
// force. An edit holds UTF-16 and changes some texts it is given (a NUL
// ends the text, Wine makes a lone CR or LF a CR LF), so a text that would
// change is refused rather than held changed; a character the code page
// lacks fails rather than become "?".
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace wandlo {

std::wstring WindowText(HWND control);

// An edit's whole text, whose line ends are CR LF; `name` names the box
// in the failure.
std::string BoxText(HWND box, const char* name);
// A box's lines: only CR LF divides lines, a last empty one not counted.
std::vector<std::string> BoxLines(HWND box, const char* name);
// Puts the text of box file `file` into the box; a text the box would not
// hold as given leaves the box empty and fails, naming the file and box.
void SetBoxText(HWND box, const std::string& text, const char* name, const std::string& file);

// A name or mask typed into an edit, for use in `directory` (which ends
// with its separator): a character the code page lacks fails, naming it.
std::string TypedName(HWND edit, const std::string& directory);

}  // namespace wandlo
