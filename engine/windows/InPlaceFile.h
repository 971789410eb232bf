// What the in-place write and the recovery of one that was cut short share
// on Windows: a file opened for writing where it is, with no sharing, and
// its bytes read and written from the start.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/WideNames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <windows.h>

namespace wandlo {

// A file open to be written in place. Its read-only attribute, which would
// refuse the write, is cleared while it is open and put back when it goes,
// whatever happened meanwhile.
struct InPlaceFile {
    std::wstring path;
    InodeId id;         // the file that was found at the path
    Handle file;        // reads and writes it; shares nothing
    DWORD putBack = 0;  // the attributes to give back; 0 when unchanged

    InPlaceFile() = default;
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;
    ~InPlaceFile();
};

// Opens the file at `path` to be written in place when `isExpected` holds
// for it, a file on a disk and no link; once open, it must still be as it
// was then (its stamp, but for the change its cleared attribute made): 0,
// kChangedSinceRead when not, or the cause of the failure.
int OpenInPlace(const std::wstring& path, const std::function<bool(HANDLE)>& isExpected, InPlaceFile& out);

// Which file the open file is: its volume and file index. NTFS gives a
// later file at a freed index a new sequence number in it; the time of
// creation would not tell more, as a new file at an old name takes the
// old one's (tunnelling), and Wine changes it with each write.
FileIdentity IdentityOfHandle(const BY_HANDLE_FILE_INFORMATION& info);

// An interrupted write of the file `identity` names is waiting to be put
// right. A copy for it never proven complete goes, as DropUnstartedWrites.
bool HasInterruptedWrite(const FileIdentity& identity);

// Reads up to `most` bytes from `offset` on; false with the error set.
bool ReadFrom(HANDLE file, std::int64_t offset, std::size_t most, std::string& out);
// Writes all of `bytes` at the current place; false with the error set.
bool WriteAll(HANDLE file, std::string_view bytes);
// Makes `bytes` the whole file, flushed; false with the error set.
bool OverwriteAndFlush(HANDLE file, std::string_view bytes);
// Marks the open file to go with its last handle, or not.
bool MarkForDeletion(HANDLE file, bool marked);

}  // namespace wandlo
