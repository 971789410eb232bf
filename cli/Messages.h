// wandlo-run's own texts: German whatever the locale, in the active code page.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace wandlo::cli {

// The program's own texts are UTF-8; paths and messages are in the code page.
std::string Text(std::string_view utf8);

// What escaped a run as wandlo-run prints it: the message, its cause when
// the failure carries one, and the full stop of the error box.
std::string FailureText(std::exception_ptr error);

}  // namespace wandlo::cli
