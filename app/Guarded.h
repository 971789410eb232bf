// Commands whose failures are reported where they escape, so that the
// program goes on: the handlers of the windows and of the dialogs run so.
#pragma once

#include <exception>

namespace wandlo {

// Shows the failure's message in the application's error box.
void ReportEscaped(std::exception_ptr failure);

// Runs a command and reports what escapes it.
template <typename Command>
void Guarded(Command&& command)
{
    try {
        command();
    } catch (...) {
        ReportEscaped(std::current_exception());
    }
}

}  // namespace wandlo
