// The project file set: the list file, and beside it the old-lines file
// (".wvn") and the new-lines file (".wto"), named after the list file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

// The list file's directory and base name: "/p/web.backup.wdl" gives
// "/p/web"; a path without a directory part keeps its companions beside it.
std::string ProjectBasePath(std::string_view listPath);
std::string OldLinesPath(std::string_view listPath);
std::string NewLinesPath(std::string_view listPath);

// Refuses a list file that would be overwritten by one of its companions
// (a list file named like "web.wvn").
void CheckListPath(const std::string& listPath);

// One entry per line, each followed by CR LF.
void SaveListFile(const std::string& path, const std::vector<std::string>& entries);
std::vector<std::string> LoadListFile(const std::string& path);

// A box's whole text byte for byte; reading makes every line end CR LF and
// stops at the first NUL.
void SaveBoxFile(const std::string& path, std::string_view text);
std::string LoadBoxFile(const std::string& path);

}  // namespace wandlo
