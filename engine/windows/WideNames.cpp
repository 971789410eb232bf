#include "engine/platform/WideNames.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"

#include <cerrno>

namespace wandlo {
namespace {

UINT SystemCodePage() { return ActiveCodePage().Id() == CodePageId::Utf8 ? CP_UTF8 : 1252; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::wstring WideOf(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const UINT codePage = SystemCodePage();
    const int size = static_cast<int>(bytes.size());
    const int wide = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, out.data(), wide);
    return out;
}

std::string BytesOf(std::wstring_view wide, bool* lossless)
{
    if (lossless)
        *lossless = true;
    if (wide.empty())
        return {};
    const UINT codePage = SystemCodePage();
    const int size = static_cast<int>(wide.size());
    BOOL defaulted = FALSE;
    // UTF-8 has every character and takes no default.
    BOOL* const usedDefault = codePage == CP_UTF8 ? nullptr : &defaulted;
    const int n = ::WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, usedDefault);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), size, out.data(), n, nullptr, usedDefault);
    if (lossless)
        *lossless = !defaulted;
    return out;
}

std::wstring SystemPath(const std::string& path)
{
    std::wstring wide = WideOf(path);
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    // The prefix turns off the system's own normalising, so it is done first.
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return wide;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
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
    default: return kWindowsErrorBase + static_cast<int>(error);
    }
}

int LastCause() { return CauseOf(::GetLastError()); }

std::string DirectoryWithSeparator(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]) && path[end - 1] != ':')
        --end;
    return path.substr(0, end);
}

std::string NameOf(const std::string& path) { return path.substr(DirectoryWithSeparator(path).size()); }

void Handle::reset(HANDLE handle)
{
    if (handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
    handle_ = handle;
}

HANDLE Handle::release()
{
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

}  // namespace wandlo
