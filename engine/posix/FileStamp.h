// How a file that was read is recognised again when it is replaced: where
// it is, with links resolved, and its identity, size and times. Internal to
// the engine's file access.
#pragma once

#include "engine/files/FileAccess.h"

#include <string>
#include <sys/stat.h>

namespace wandlo {

// Where the kernel found the file it opened, links followed once and for all.
std::string ResolvedPath(int fd, const std::string& path);

FileStamp StampOf(int fd, const struct stat& st, const std::string& path);

// `withChange` is false once we changed the inode ourselves (a journal link
// moves its time of change).
bool Matches(const FileStamp& stamp, const struct stat& st, bool withChange = true);

}  // namespace wandlo
