// The file the safe write is about to replace, as its last check found it
// (POSIX): found by `name` in the directory the write holds open, and its
// status then.
#pragma once

#include "engine/files/FileAccess.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace wandlo {

struct CheckedOriginal {
    int directory;            // the directory the write holds open (or AT_FDCWD)
    const std::string& name;  // the file's name there
    const struct stat& status;

    InodeId Id() const
    {
        return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(status.st_size); }
    std::uint64_t Links() const { return static_cast<std::uint64_t>(status.st_nlink); }
};

}  // namespace wandlo
