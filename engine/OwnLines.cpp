#include "engine/OwnLines.h"

#include "engine/FileAccess.h"

#include <cstring>

namespace wandlo {

std::optional<std::string> LoadOwnLines(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return bytes;
}

void SaveOwnLines(const std::string& path, const std::string& text) { WriteWholeFile(path, text); }

}  // namespace wandlo
