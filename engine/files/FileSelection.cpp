/*
 * Builds entries from typed or picked names, lists one directory's names, and walks a tree to make
 * one mask per subdirectory. The listing functions each run their own DirSearch, whose filter
 * drops only hidden, system and volume entries, so their loops tell files from directories
 * themselves.
 */
#include "engine/files/FileSelection.h"

#include "engine/files/DirSearch.h"

#include <cerrno>

namespace wandlo {
namespace {

std::string Joined(const std::string& directory, const std::string& name)
{
    return directory + kDirectorySeparator + name;
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

std::string EntryForTyped(const std::string& directory, const std::string& typed)
{
    return DirectoryPart(typed).empty() ? Joined(directory, typed) : typed;
}

std::string EntryForFile(const std::string& directory, const std::string& name) { return Joined(directory, name); }

void CollectSubdirectories(const std::string& directory, const std::string& mask,
                           const std::function<void(const std::string& entry)>& add,
                           const std::function<bool(const std::string& name)>& leaveOut,
                           const std::function<void(const std::string& path, int cause)>& cannotRead)
{
    DirSearch search;
    // The directory already ends in its separator or is empty, so the mask is appended directly.
    auto result = search.First(directory + "*.*", faDirectory);
    // One that has gone since it was listed holds nothing to leave out.
    if (!result && search.OpenError() != 0 && search.OpenError() != ENOENT && cannotRead)
        cannotRead(directory.empty() ? "." : directory.substr(0, directory.size() - 1), search.OpenError());
    for (; result; result = search.Next()) {
        // The whole value is compared: a read-only directory (16 + 1 = 17) or one with faSymLink
        // (16 + 1024 = 1040) is skipped, so links cannot lead the walk in a circle.
        if (IsDotEntry(result->name) || result->attributes != faDirectory || (leaveOut && leaveOut(result->name)))
            continue;
        const std::string subdirectory = directory + result->name + kDirectorySeparator;
        add(subdirectory + mask);
        CollectSubdirectories(subdirectory, mask, add, leaveOut, cannotRead);
    }
    search.Close();
}

std::vector<std::string> SubdirectoryNames(const std::string& directory)
{
    std::vector<std::string> names;
    DirSearch search;
    // Testing the bit alone lets linked directories through.
    for (auto result = search.First(Joined(directory, "*"), faDirectory); result; result = search.Next())
        if ((result->attributes & faDirectory) && !IsDotEntry(result->name))
            names.push_back(result->name);
    search.Close();
    return names;
}

std::vector<std::string> FileNames(const std::string& directory)
{
    std::vector<std::string> names;
    DirSearch search;
    // Filter 0 still returns directories, "." and ".." included; the bit test drops them.
    for (auto result = search.First(Joined(directory, "*"), 0); result; result = search.Next())
        if (!(result->attributes & faDirectory))
            names.push_back(result->name);
    search.Close();
    return names;
}

}  // namespace wandlo
