#include "cli/Messages.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"

#include <cstdio>

namespace wandlo::cli {
namespace {

const CodePage& TerminalCodePage()
{
    static const CodePage& terminal = CodePageFor(LocaleCodePage());
    return terminal;
}

// A true Latin-1 terminal (ISO-8859-1 or -15, not Windows-1252) takes
// 0x80-0x9F for control characters.
bool ControlsInPlaceOf1252()
{
    static const bool latin1 = [] {
        const std::string codeset = LocaleCodeset();
        return LocaleCodePage() == CodePageId::Windows1252 && codeset.find("8859") != std::string::npos;
    }();
    return latin1;
}

// A text in 1252 as a Latin-1 terminal can show it: quotation marks and
// dashes in their plain ASCII forms, anything else of 0x80-0x9F as "?".
std::string WithoutC1(std::string text)
{
    static constexpr std::string_view kFrom = "\x82\x84\x91\x92\x93\x94\x96\x97", kTo = "'\"''\"\"--";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 || byte >= 0xA0)
            out += c;
        else if (byte == 0x85)
            out += "...";
        else if (const std::size_t at = kFrom.find(c); at != std::string_view::npos)
            out += kTo[at];
        else
            out += '?';
    }
    return out;
}

// The terminal's bytes for a text in 1252 or UTF-8, as its code page says.
std::string Shown(std::string text) { return ControlsInPlaceOf1252() ? WithoutC1(std::move(text)) : text; }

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

// As ls's shell-escape quoting: in single quotes, a single quote as '\'',
// the characters not shown in $'...' with C escapes.
std::string ShellEscaped(std::string_view name)
{
    std::string out = "'";
    bool inDollar = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = ShownLength(name, i);
        if (len == 0) {
            if (!inDollar)
                out += "'$'";
            inDollar = true;
            AppendEscaped(out, name[i++]);
            continue;
        }
        if (name[i] == '\'') {
            out += "'\\''";
        } else {
            if (inDollar)
                out += "''";
            out.append(name.substr(i, len));
        }
        inDollar = false;
        i += len;
    }
    return out + "'";
}

// True when a shell would read a character of the name as its own, as ls
// tells them: anywhere, "#" and "~" only at the start, "{" and "}" alone.
bool ShellWouldRead(std::string_view name)
{
    return name.empty() || name.find_first_of(" !\"$&'()*;<=>?[\\^`|") != std::string_view::npos ||
           name[0] == '#' || name[0] == '~' || name == "{" || name == "}";
}

// A name whose only such character besides blanks is a single quote goes
// in double quotes, as ls puts it: "don't".
bool FitsDoubleQuotes(std::string_view name)
{
    return name.find('\'') != std::string_view::npos &&
           name.find_first_of("!\"$&()*;<=>?[\\^`|{}") == std::string_view::npos &&
           name.find_first_of("#~", 1) == std::string_view::npos;
}

}  // namespace

std::string Text(std::string_view utf8) { return Shown(TerminalCodePage().FromUtf8(utf8)); }

std::string FromCodePage(std::string_view bytes)
{
    const CodePage& cp = ActiveCodePage();
    return cp.Id() == TerminalCodePage().Id() ? Shown(std::string(bytes)) : Text(cp.ToUtf8(bytes));
}

std::string Name(std::string_view bytes)
{
    bool escapes = false;
    for (std::size_t i = 0; i < bytes.size() && !escapes;) {
        const std::size_t len = ShownLength(bytes, i);
        escapes = len == 0;
        i += len;
    }
    if (!escapes && !ShellWouldRead(bytes))
        return std::string(bytes);
    if (!escapes && FitsDoubleQuotes(bytes))
        return "\"" + std::string(bytes) + "\"";
    return ShellEscaped(bytes);
}

std::string FailureText(std::exception_ptr error, const std::string& fileInWork)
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
        } else if (!fileInWork.empty()) {
            text += Text(" in Datei ") + Name(fileInWork);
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
