// The file the safe write is about to replace, as its last check found it
// (Windows): the path the write found it at, and its stamp then.
#pragma once

#include "engine/files/FileAccess.h"

#include <cstdint>
#include <string>

namespace wandlo {

struct CheckedOriginal {
    const std::string& path;
    const FileStamp& stamp;  // volume, file index, size and times
    std::uint64_t links;     // its number of hard links

    InodeId Id() const { return {stamp.device, stamp.inode}; }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(stamp.size); }
    std::uint64_t Links() const { return links; }
};

}  // namespace wandlo
