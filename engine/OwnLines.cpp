#include "engine/OwnLines.h"

#include "engine/FileAccess.h"
#include "engine/Journal.h"

#include <cstring>

namespace wandlo {

std::optional<std::string> LoadOwnLines(const std::string& path, FileStamp* stamp)
{
    std::string bytes = ReadWholeFile(path, stamp);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return bytes;
}

void SaveOwnLines(const std::string& path, const std::string& text, const FileStamp* expected)
{
    WriteWholeFile(path, text, expected, ActiveRunJournal());
}

}  // namespace wandlo
