#include "engine/TextFile.h"

#include "engine/FileAccess.h"
#include "engine/Journal.h"
#include "engine/LineModel.h"

#include <cstring>

namespace wandlo {

std::optional<std::string> LoadTextFile(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return WorkingText(std::move(bytes));
}

void SaveTextFile(const std::string& path, std::string text)
{
    WriteWholeFile(path, WorkingText(std::move(text)), ActiveRunJournal());
}

}  // namespace wandlo
