/*
 * Carries paths between the program's bytes and the system's UTF-16, and turns Windows errors into
 * causes. Both directions ask for the code page at each conversion, so bytes come back unchanged
 * only if the active code page stays the same in between. A conversion first measures, then fills
 * a string of that size. SystemPath builds on WideOf and ExactBytesOf on BytesOf, so a path that
 * is no text in the code page throws before it can reach a file call.
 */
#include "engine/platform/WideNames.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"

#include <cerrno>
#include <cstdio>

namespace wandlo {
namespace {

// Any active code page but UTF-8 is converted as 1252, whatever the system's own ANSI code page
// is.
UINT SystemCodePage() { return ActiveCodePage().Id() == CodePageId::Utf8 ? CP_UTF8 : 1252; }

const char* CodePageName(UINT codePage) { return codePage == CP_UTF8 ? "UTF-8" : "Windows-1252"; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Without best fit ("\u0142" would become "l") and failing where a
// character has no bytes; 0 then.
int BytesFor(UINT codePage, std::wstring_view wide, char* out, int room, BOOL* defaulted)
{
    // Each flag suits only its own branch: the system refuses WC_NO_BEST_FIT_CHARS for UTF-8, and
    // WC_ERR_INVALID_CHARS for 1252.
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    // UTF-8 takes no default character: a lone surrogate fails instead.
    return ::WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out, room, nullptr,
                                 codePage == CP_UTF8 ? nullptr : defaulted);
}

// The first character of `wide` the code page cannot spell, as "U+XXXX".
std::string FirstUnspellable(UINT codePage, std::wstring_view wide)
{
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A surrogate pair is tested as one character, since either half alone would fail under
        // UTF-8.
        const bool pair = i + 1 < wide.size() && IS_HIGH_SURROGATE(wide[i]) && IS_LOW_SURROGATE(wide[i + 1]);
        const std::wstring_view one = wide.substr(i, pair ? 2 : 1);
        BOOL defaulted = FALSE;
        if (BytesFor(codePage, one, nullptr, 0, &defaulted) == 0 || defaulted) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, shown as
            // "U+1F600".
            const unsigned code = pair ? 0x10000u + ((one[0] - 0xD800u) << 10) + (one[1] - 0xDC00u) : one[0];
            char text[16];
            std::snprintf(text, sizeof text, "U+%04X", code);
            return text;
        }
        i += pair ? 1 : 0;
    }
    return "?";
}

}  // namespace

std::wstring WideOf(std::string_view bytes)
{
    // The system call fails on a length of zero, which would be reported below as invalid text.
    if (bytes.empty())
        return {};
    const UINT codePage = SystemCodePage();
    const int size = static_cast<int>(bytes.size());
    const int wide = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide == 0) {
        const CodePage& cp = ActiveCodePage();
        // The name goes in as the bytes it came as, and only the words around it are converted
        // from UTF-8.
        throw Failure(cp.FromUtf8("Der Name "), std::string(bytes),
                      cp.FromUtf8(std::string(" ist kein gültiger Text in der Codepage ") + CodePageName(codePage)));
    }
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), wide);
    return out;
}

std::string BytesOf(std::wstring_view wide, bool* lossless)
{
    if (lossless)
        *lossless = true;
    // An empty name measures 0 as well, and must not be taken for the failure below.
    if (wide.empty())
        return {};
    const UINT codePage = SystemCodePage();
    BOOL defaulted = FALSE;
    const int n = BytesFor(codePage, wide, nullptr, 0, &defaulted);
    if (n == 0) {
        // Only a lone surrogate under UTF-8: it is spelt with best fit, and lossy.
        if (lossless)
            *lossless = false;
        // Flags of 0 let the call substitute the lone surrogate instead of failing, so a message
        // can still show the name.
        const int fitted = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                                 nullptr, nullptr);
        std::string out(static_cast<std::size_t>(fitted), '\0');
        ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), fitted, nullptr,
                              nullptr);
        return out;
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    BytesFor(codePage, wide, out.data(), n, &defaulted);
    if (lossless)
        *lossless = !defaulted;
    return out;
}

std::string ExactBytesOf(std::wstring_view wide, const std::string& directory)
{
    bool lossless = false;
    std::string bytes = BytesOf(wide, &lossless);
    if (lossless)
        return bytes;
    const UINT codePage = SystemCodePage();
    const CodePage& cp = ActiveCodePage();
    throw Failure(cp.FromUtf8("Der Name "), directory + bytes,
                  cp.FromUtf8(std::string(" enthält ein Zeichen, das die Codepage ") + CodePageName(codePage) +
                              " nicht hat (" + FirstUnspellable(codePage, wide) + ")"));
}

std::wstring SystemPath(const std::string& path)
{
    std::wstring wide = WideOf(path);
    // MAX_PATH, 260, counts the closing null, so 259 characters are the most that pass as written.
    // A path already prefixed must not get a second prefix.
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    // The prefix turns off the system's own normalising, so it is done first.
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // A path that cannot be made absolute goes back as written, leaving the file call to report
    // the error.
    if (need == 0)
        return wide;
    // The measured size includes the closing null, the second result does not, so the resize cuts
    // the null off.
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    full.resize(got);
    // The device namespace ("\\.\") is the one the prefix names, unlimited.
    if (full.rfind(L"\\\\.\\", 0) == 0)
        return L"\\\\?\\" + full.substr(4);
    // This test must follow the one for "\\.\", which begins with two backslashes too.
    // "\\server\share\a" becomes "\\?\UNC\server\share\a".
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool LeadsElsewhere(DWORD attributes, DWORD reparseTag)
{
    // The attribute is tested first, since the tag has a meaning only where it is set.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

int CauseOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return kLockedByOtherProgram;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return EIO;
    // Windows numbers and errno values overlap (5 is access denied in one, EIO in the other), so
    // an unlisted error is shifted by the base.
    default: return kWindowsErrorBase + static_cast<int>(error);
    }
}

// Call it right after the failed call: another system call in between may replace the error.
int LastCause() { return CauseOf(::GetLastError()); }

std::string DirectoryWithSeparator(const std::string& path)
{
    // Scans back to the last separator: "C:\a\b.txt" gives "C:\a\", "C:b.txt" gives "C:". A path
    // ending in a separator comes back whole, and its NameOf is "".
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]) && path[end - 1] != ':')
        --end;
    return path.substr(0, end);
}

std::string NameOf(const std::string& path) { return path.substr(DirectoryWithSeparator(path).size()); }

// Closes what is held before taking the new handle, so it must not be given the handle it already
// holds.
void Handle::reset(HANDLE handle)
{
    if (handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
    handle_ = handle;
}

// The caller must close the handle from here on; the destructor then finds nothing to close.
HANDLE Handle::release()
{
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

}  // namespace wandlo
