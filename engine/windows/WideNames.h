// What the Windows file-access units share: the program's paths are bytes
// in the code page in force, the system's calls take UTF-16; an owned
// handle; the system's errors as the causes the messages know.
#pragma once

#include <string>
#include <string_view>
#include <windows.h>

namespace wandlo {

// Between the active code page's bytes and UTF-16. Bytes that are no text
// in the code page (invalid UTF-8) fail, naming them. A character the code
// page lacks becomes "?", never a look-alike; `lossless`, when given, tells
// whether none did.
std::wstring WideOf(std::string_view bytes);
std::string BytesOf(std::wstring_view wide, bool* lossless = nullptr);
// The bytes of a name the program will use as a name: one the code page
// cannot spell would name another file, so it fails, naming it as
// `directory` followed by it.
std::string ExactBytesOf(std::wstring_view wide, const std::string& directory);

// `path` for the wide file calls: as written while it fits in MAX_PATH;
// a longer one made absolute and given the prefix that lifts the limit
// ("\\?\", also in place of "\\.\"; "\\?\UNC\" for a share).
std::wstring SystemPath(const std::string& path);

// Whether a directory entry or an open file with these attributes and this
// reparse tag leads elsewhere: only a symbolic link or a junction does. A
// file compressed by the system, deduplicated or kept in the cloud is a
// reparse point too, and a file like any other.
bool LeadsElsewhere(DWORD attributes, DWORD reparseTag);

// The errno that stands for a Windows error in a failure's cause.
int CauseOf(DWORD error);
// The cause of the last failed call.
int LastCause();

// The directory part of a path with its last separator ("\", "/" or the
// ":" after a drive letter); "" for a plain name. And the name after it.
std::string DirectoryWithSeparator(const std::string& path);
std::string NameOf(const std::string& path);

// Closes on scope exit unless released.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE);
    HANDLE release();

private:
    HANDLE handle_;
};

}  // namespace wandlo
