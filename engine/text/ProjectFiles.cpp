/*
 * Derives the companion paths from the list file's path and loads and saves list and box files
 * whole. Both companion names come from ProjectBasePath, so they share one directory and base
 * name. Loading a list or a box ends at the first NUL instead of refusing the file.
 */
#include "engine/text/ProjectFiles.h"

#include "engine/base/Failure.h"
#include "engine/files/DirSearch.h"
#include "engine/files/FileAccess.h"
#include "engine/text/LineModel.h"
#include "util/Quobel.h"

namespace wandlo {

std::string ProjectBasePath(std::string_view listPath)
{
    const std::string base = FileBaseName(listPath);
    const std::string_view directory = DirectoryPart(listPath);
    if (directory.empty())
        return base;
    // A separator right after another, the root's own or a drive's ":"
    // stays part of the directory, so the root gives "//web" as a drive
    // root gives "C:\\web".
    const std::string_view before = directory.substr(0, directory.size() - 1);
    // With "/p/web.wdl", "/p" does not end in a separator, so the directory's own is dropped and
    // one is added back: "/p/web".
    const bool keepSeparator =
        before.empty() || directory.back() == ':' || DirectoryPart(before).size() == before.size();
    return std::string(keepSeparator ? directory : before) + kDirectorySeparator + base;
}

std::string OldLinesPath(std::string_view listPath) { return ProjectBasePath(listPath) + ".wvn"; }

std::string NewLinesPath(std::string_view listPath) { return ProjectBasePath(listPath) + ".wto"; }

void CheckListPath(const std::string& listPath)
{
    // "web.wvn" has the base "web" and so is its own old-lines file; "web.backup.wvn" passes,
    // since its companion is "web.wvn".
    if (listPath == OldLinesPath(listPath) || listPath == NewLinesPath(listPath))
        throw ListNamedLikeCompanion(listPath);
}

void SaveListFile(const std::string& path, const std::vector<std::string>& entries)
{
    std::string bytes;
    for (const std::string& entry : entries) {
        bytes += entry;
        // Written after the last entry too, so that an empty last entry is still a line when the
        // list is loaded.
        bytes += "\r\n";
    }
    WriteWholeFile(path, bytes);
}

std::vector<std::string> LoadListFile(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return SplitLines(UpToFirstNul(bytes));
}

void SaveBoxFile(const std::string& path, std::string_view text) { WriteWholeFile(path, text); }

std::string LoadBoxFile(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    bytes.resize(UpToFirstNul(bytes).size());
    return NormaliseLineEnds(std::move(bytes));
}

}  // namespace wandlo
