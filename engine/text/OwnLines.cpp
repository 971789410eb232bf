#include "engine/text/OwnLines.h"

#include "engine/files/FileAccess.h"

#include <cstring>

namespace wandlo {

std::optional<std::string> LoadOwnLines(const std::string& path, FileStamp* stamp)
{
    std::string bytes = ReadWholeFile(path, stamp);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return bytes;
}

void SaveOwnLines(const std::string& path, const std::string& text, const FileStamp* expected,
                  ReplacementJournal* journal)
{
    WriteWholeFile(path, text, expected, journal);
}

}  // namespace wandlo
