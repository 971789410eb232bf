#include "winapp/BoxText.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"

namespace wandlo {

namespace {

// A message of the window's own, written here in UTF-8, in the code page.
std::string Message(const std::string& utf8) { return ActiveCodePage().FromUtf8(utf8); }

std::string Quoted(const char* name) { return std::string("\"") + name + "\""; }

// Whether each CR is followed by LF and each LF follows a CR.
bool OnlyCrLfEnds(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lone = text[i] == '\r' ? i + 1 == text.size() || text[i + 1] != '\n'
                                           : text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        if (lone)
            return false;
    }
    return true;
}

}  // namespace

std::wstring WindowText(HWND control)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string BoxText(HWND box, const char* name)
{
    bool lossless = true;
    std::string text = BytesOf(WindowText(box), &lossless);
    if (!lossless)
        throw Failure(Message("Der Text im Feld " + Quoted(name) + " enthält ein Zeichen, das die Codepage nicht kennt"));
    return text;
}

std::vector<std::string> BoxLines(HWND box, const char* name)
{
    const std::wstring text = WindowText(box);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos)
            end = text.size();
        bool lossless = true;
        lines.push_back(BytesOf(std::wstring_view(text).substr(at, end - at), &lossless));
        if (!lossless)
            throw Failure(Message("Zeile " + std::to_string(lines.size()) + " im Feld " + Quoted(name) +
                                  " enthält ein Zeichen, das die Codepage nicht kennt"));
        at = end + 2;
    }
    return lines;
}

void SetBoxText(HWND box, const std::string& text, const char* name, const std::string& file)
{
    // The edit may keep a lone line end for now and make it CR LF later
    // (Wine does once the box is shown), so one is refused as a NUL is.
    const std::wstring wide = WideOf(text);
    const bool kept = text.find('\0') == std::string::npos && OnlyCrLfEnds(text);
    SetWindowTextW(box, kept ? wide.c_str() : L"");
    if (kept && WindowText(box) == wide)
        return;
    SetWindowTextW(box, L"");
    throw Failure(Message("Die Datei "), file,
                  Message(" lässt sich nicht unverändert in das Feld " + Quoted(name) +
                          " laden: sie enthält ein NUL-Zeichen oder ein Zeilenende, das nicht CR LF ist. Das Feld "
                          "bleibt leer"));
}

std::string TypedName(HWND edit, const std::string& directory) { return ExactBytesOf(WindowText(edit), directory); }

}  // namespace wandlo
