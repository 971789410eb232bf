#include "cli/Messages.h"

#include "engine/CodePage.h"
#include "engine/Failure.h"

#include <cstdio>

namespace wandlo::cli {
namespace {

const CodePage& TerminalCodePage()
{
    static const CodePage& terminal = CodePageFor(LocaleCodePage());
    return terminal;
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Bytes of the character at name[i] that the terminal shows as a
// character; 0 when the byte there is to be escaped.
std::size_t ShownLength(std::string_view name, std::size_t i)
{
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F)
        return 0;
    if (TerminalCodePage().Id() == CodePageId::Windows1252)
        return byte >= 0x80 && byte < 0xA0 ? 0 : 1;  // C1 controls on a Latin-1 terminal
    std::uint32_t cp = 0;
    const std::size_t len =
        Utf8SequenceLength(reinterpret_cast<const unsigned char*>(name.data()) + i, name.size() - i, cp);
    if (len == 0 || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029)
        return 0;
    return len;
}

void AppendEscaped(std::string& out, char c)
{
    static constexpr std::string_view kNamed = "\a\b\t\n\v\f\r", kLetters = "abtnvfr";
    const std::size_t named = kNamed.find(c);
    if (named != std::string_view::npos) {
        out.append(1, '\\').append(1, kLetters[named]);
        return;
    }
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
    out += octal;
}

// As ls's shell-escape quoting: shown characters in single quotes (a single
// quote as '\''), the others in $'...' with C escapes.
std::string ShellEscaped(std::string_view name)
{
    enum class In { Nothing, Quotes, Dollar } in = In::Nothing;
    std::string out;
    const auto enter = [&](In where) {
        if (in == where)
            return;
        if (in != In::Nothing)
            out += '\'';
        if (where != In::Nothing)
            out += where == In::Dollar ? "$'" : "'";
        in = where;
    };
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = ShownLength(name, i);
        if (len == 0) {
            enter(In::Dollar);
            AppendEscaped(out, name[i++]);
        } else if (name[i] == '\'') {
            enter(In::Nothing);
            out += "\\'";
            ++i;
        } else {
            enter(In::Quotes);
            out.append(name.substr(i, len));
            i += len;
        }
    }
    enter(In::Nothing);
    return out;
}

}  // namespace

std::string Text(std::string_view utf8) { return TerminalCodePage().FromUtf8(utf8); }

std::string FromCodePage(std::string_view bytes)
{
    const CodePage& cp = ActiveCodePage();
    return cp.Id() == TerminalCodePage().Id() ? std::string(bytes) : Text(cp.ToUtf8(bytes));
}

std::string Name(std::string_view bytes)
{
    bool escapes = false;
    for (std::size_t i = 0; i < bytes.size() && !escapes;) {
        const std::size_t len = ShownLength(bytes, i);
        escapes = len == 0;
        i += len;
    }
    if (!escapes && bytes.find('\'') == std::string_view::npos)
        return std::string(bytes);
    if (!escapes && bytes.find_first_of("\"$`\\") == std::string_view::npos)
        return "\"" + std::string(bytes) + "\"";
    return ShellEscaped(bytes);
}

std::string FailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        const std::string message = failure.what();
        std::string text = FromCodePage(message);
        if (!failure.Path().empty()) {
            const std::size_t at = failure.PathAt();
            text = FromCodePage(message.substr(0, at)) + Name(failure.Path()) +
                   FromCodePage(message.substr(at + failure.Path().size()));
        }
        if (failure.Cause() != 0) {
            const bool reading = EndsWith(message, ActiveCodePage().FromUtf8(" kann nicht geöffnet werden"));
            text += ": " + FromCodePage(CauseText(failure.Cause(), reading));
        }
        return WithFullStop(std::move(text));
    } catch (...) {
        return WithFullStop(FromCodePage(MessageOf(std::current_exception())));
    }
}

}  // namespace wandlo::cli
