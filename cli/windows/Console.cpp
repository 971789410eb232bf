#include "cli/Console.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <memory>
#include <shellapi.h>
#include <streambuf>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace wandlo::cli {
namespace {

// The program's texts are bytes in the locale's code page (GetACP's):
// a console is given them as characters, through WriteConsoleW, so that
// they appear right whatever its own output code page (850 in a German
// cmd.exe).
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override
    {
        Write();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        Write();
        return 0;
    }

private:
    // A UTF-8 character cut at the buffer's end waits for the rest of its bytes.
    static std::size_t WholeCharacters(const std::string& bytes)
    {
        if (LocaleCodePage() != CodePageId::Utf8)
            return bytes.size();
        for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
            const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if ((byte & 0xC0) == 0x80)
                continue;
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? bytes.size() - back : bytes.size();
        }
        return bytes.size();
    }

    void Write()
    {
        std::string bytes = pending_ + std::string(pbase(), pptr());
        setp(buffer_, buffer_ + sizeof buffer_);
        pending_ = bytes.substr(WholeCharacters(bytes));
        bytes.resize(bytes.size() - pending_.size());
        if (bytes.empty())
            return;
        const std::string utf8 = CodePageFor(LocaleCodePage()).ToUtf8(bytes);
        const int size = static_cast<int>(utf8.size());
        std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
                          L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            if (!::WriteConsoleW(console_, wide.data() + at, chunk, &written, nullptr) || written == 0)
                return;
            at += written;
        }
    }

    HANDLE console_;
    char buffer_[4096];
    std::string pending_;
};

HANDLE HandleOf(Stream stream) { return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

bool ConsoleMode(HANDLE handle, DWORD& mode)
{
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

void Prepare(std::ostream& stream, Stream which, std::FILE* file)
{
    const HANDLE handle = HandleOf(which);
    DWORD mode = 0;
    if (!ConsoleMode(handle, mode)) {
        // A file or pipe gets the bytes as they are, "\n" without "\r".
        ::_setmode(::_fileno(file), _O_BINARY);
        return;
    }
    // The progress line and the diff's colours are escape sequences.
    ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    stream.flush();
    // Never freed: the streams are flushed after every static object is gone.
    stream.rdbuf(new ConsoleBuffer(handle));
}

struct LocalFreer {
    void operator()(LPWSTR* p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> ProgramArguments(int, char**, bool exact)
{
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide)
        throw Failure(ActiveCodePage().FromUtf8("Die Befehlszeile kann nicht gelesen werden"), LastCause());
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        bool lossless = true;
        arguments.push_back(BytesOf(wide.get()[i], &lossless));
        if (exact && !lossless) {
            const CodePage& cp = ActiveCodePage();
            const char* name = cp.Id() == CodePageId::Utf8 ? "UTF-8" : "Windows-1252";
            throw Failure(cp.FromUtf8("Das Argument "), arguments.back(),
                          cp.FromUtf8(std::string(" enthält ein Zeichen, das die Codepage ") + name +
                                      " nicht hat (--codepage=utf-8 nimmt jedes)"));
        }
    }
    return arguments;
}

void PrepareStandardStreams()
{
    // Entries on stdin are read as they are: no "\r\n" made "\n", no end at Ctrl+Z.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    Prepare(std::cout, Stream::Out, stdout);
    Prepare(std::cerr, Stream::Err, stderr);
}

// A console that takes the escape sequences of the progress line and colours.
bool IsTerminal(Stream stream)
{
    DWORD mode = 0;
    return ConsoleMode(HandleOf(stream), mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace wandlo::cli
