// wandlo-run's own texts: German whatever the locale, in the active code page.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace wandlo::cli {

// The program's own texts are UTF-8; paths and messages are in the code page.
std::string Text(std::string_view utf8);

// The cause of a failed call in German; "" for 0. `reading` tells a file
// that could not be read from one that could not be written.
std::string CauseText(int cause, bool reading);

// What escaped a run as wandlo-run prints it: the message, its cause when
// the failure carries one, and the full stop of the error box.
std::string FailureText(std::exception_ptr error);

}  // namespace wandlo::cli
