// wandlo-run's own texts: German whatever the locale, in the locale's
// encoding whatever the code page of the files.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace wandlo::cli {

// The program's own texts are UTF-8; they are written in the encoding of
// the terminal, the locale's: Windows-1252 for a Latin-1 or 1252 locale,
// else UTF-8.
std::string Text(std::string_view utf8);

// A text of the engine, in the active code page, in the locale's encoding.
std::string FromCodePage(std::string_view bytes);

// A path or entry as the terminal shows it: as it is, unless it is empty or
// holds a control character, a byte the locale cannot show, a blank or
// another character a shell reads as its own; then quoted as
// ls --quoting-style=shell-escape quotes it: 'a'$'\n''b', ''$'\374' for a
// lone byte, 'sp ace', 't/*.txt', "don't".
std::string Name(std::string_view bytes);

// What escaped a run as wandlo-run prints it: the message, its cause when
// the failure carries one, and the full stop of the error box. A message
// that names no file is told `fileInWork`, the file the run was at.
std::string FailureText(std::exception_ptr error, const std::string& fileInWork = "");

}  // namespace wandlo::cli
