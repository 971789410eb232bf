// The system calls through which file access reaches the disk. A seam for
// tests, which put in calls that fail at a chosen moment; the program
// itself never changes them.
#pragma once

#include <functional>
#include <windows.h>

namespace wandlo {

struct FileCalls {
    std::function<BOOL(HANDLE file, const void* data, DWORD size, DWORD* written)> writeFile;
    std::function<BOOL(HANDLE file)> flushFileBuffers;
    // ReplaceFileW, the replaced file kept as `backup` while it works;
    // merge and ACL errors ignored.
    std::function<BOOL(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)> replaceFile;
    std::function<BOOL(const wchar_t* from, const wchar_t* to, DWORD flags)> moveFileEx;
    // CreateHardLinkW, for the journal's kept originals.
    std::function<BOOL(const wchar_t* link, const wchar_t* existing)> createHardLink;
    // The open file's attributes and reparse tag
    // (GetFileInformationByHandleEx, FileAttributeTagInfo).
    std::function<BOOL(HANDLE file, FILE_ATTRIBUTE_TAG_INFO* tag)> attributeTagOf;
    // FindFirstFileW and FindNextFileW, for the directory search.
    std::function<HANDLE(const wchar_t* pattern, WIN32_FIND_DATAW* data)> findFirstFile;
    std::function<BOOL(HANDLE search, WIN32_FIND_DATAW* data)> findNextFile;
};

FileCalls& ActiveFileCalls();
FileCalls SystemFileCalls();

}  // namespace wandlo
