#include "engine/text/ProjectFiles.h"

#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/text/LineModel.h"
#include "util/Quobel.h"

namespace wandlo {

std::string ProjectBasePath(std::string_view listPath)
{
    const std::string base = FileBaseName(listPath);
    const std::size_t slash = listPath.rfind('/');
    if (slash == std::string_view::npos)
        return base;
    // A separator right after another, or the root's own, stays part of the
    // directory, so the root gives "//web" as a drive root gives "C:\\web".
    const bool keepSeparator = slash == 0 || listPath[slash - 1] == '/';
    const std::string_view directory = listPath.substr(0, keepSeparator ? slash + 1 : slash);
    return std::string(directory) + "/" + base;
}

std::string OldLinesPath(std::string_view listPath) { return ProjectBasePath(listPath) + ".wvn"; }

std::string NewLinesPath(std::string_view listPath) { return ProjectBasePath(listPath) + ".wto"; }

void CheckListPath(const std::string& listPath)
{
    if (listPath == OldLinesPath(listPath) || listPath == NewLinesPath(listPath))
        throw ListNamedLikeCompanion(listPath);
}

void SaveListFile(const std::string& path, const std::vector<std::string>& entries)
{
    std::string bytes;
    for (const std::string& entry : entries) {
        bytes += entry;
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
