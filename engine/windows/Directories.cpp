/*
 * Answers questions about directories through the wide system calls, and reads or sets the
 * process's current directory.
 */
#include "engine/files/Directories.h"

#include "engine/platform/WideNames.h"

namespace wandlo {

bool IsSearchable(const std::string& directory)
{
    std::string pattern = directory;
    // An empty name stays empty and "C:" gets no separator, so both search a current directory,
    // not a root.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':')
        pattern += '\\';
    WIN32_FIND_DATAW data;
    const HANDLE search = ::FindFirstFileW(SystemPath(pattern + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(search);
    return true;
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string CurrentDirectory()
{
    const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring path(need, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(need, path.data());
    // The first call counts the closing NUL, the second does not: "C:\web" gives 7, then 6. A
    // larger result means the directory changed between the calls and the buffer was too small.
    if (got == 0 || got >= need)
        return "C:\\";
    path.resize(got);
    // Names made from it would name another directory's files.
    return ExactBytesOf(path, "");
}

bool ChangeDirectory(const std::string& directory) { return ::SetCurrentDirectoryW(WideOf(directory).c_str()) != 0; }

}  // namespace wandlo
