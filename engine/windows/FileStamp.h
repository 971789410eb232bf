// How a file that was read is recognised again when it is replaced: its
// final path, its volume, file index, size and times. Internal to the
// engine's file access.
#pragma once

#include "engine/files/FileAccess.h"

#include <string>
#include <windows.h>

namespace wandlo {

// What the open file `file` is; `path` as the caller named it stands in
// for a final path the code page cannot spell. False with the last error
// set when the system cannot tell.
bool StampOfHandle(HANDLE file, const std::string& path, FileStamp& stamp);

// The same file with the same size, time of last write and time of change.
bool SameFile(const FileStamp& a, const FileStamp& b);

// The final path of the open file for the wide calls, with the prefix that
// lifts MAX_PATH; "" when the system cannot tell.
std::wstring FinalPath(HANDLE file);

}  // namespace wandlo
