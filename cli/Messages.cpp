#include "cli/Messages.h"

#include "engine/CodePage.h"
#include "engine/Failure.h"

namespace wandlo::cli {

std::string Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

namespace {

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string FailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        std::string message = failure.what();
        if (failure.Cause() != 0)
            message += ": " + CauseText(failure.Cause(), EndsWith(message, Text(" kann nicht geöffnet werden")));
        return WithFullStop(std::move(message));
    } catch (...) {
        return WithFullStop(MessageOf(std::current_exception()));
    }
}

}  // namespace wandlo::cli
