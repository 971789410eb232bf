/*
 * Turns file bytes into working text and back, saving in two steps: prepare the write, then commit
 * it through the active journal.
 */
#include "engine/TextFile.h"

#include "engine/Journal.h"
#include "engine/LineModel.h"

#include <cstring>

namespace wandlo {

std::optional<std::string> LoadTextFile(const std::string& path, FileStamp* stamp)
{
    std::string bytes = ReadWholeFile(path, stamp);
    // An empty file has no NUL to find, so it still loads.
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return std::nullopt;
    return WorkingText(std::move(bytes));
}

void SaveTextFile(const std::string& path, std::string text, const FileStamp* expected)
{
    PreparedWrite write = PrepareTextFile(path, text, expected);
    CommitWholeFile(write, ActiveRunJournal());
}

PreparedWrite PrepareTextFile(const std::string& path, std::string& text, const FileStamp* expected)
{
    // Changes the caller's string too: it ends up as the text handed to the write.
    text = WorkingText(std::move(text));
    return PrepareWholeFile(path, text, expected);
}

}  // namespace wandlo
