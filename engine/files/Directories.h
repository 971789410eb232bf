// The directories themselves, by their bytes: whether one can be searched,
// and the process's current one.
#pragma once

#include <string>

namespace wandlo {

// A directory whose entries can be read.
bool IsSearchable(const std::string& directory);
// A directory, also when reached through links.
bool IsDirectory(const std::string& path);
// The process's current directory ("/" when it cannot be had); the
// toolkit's own decodes a name that is not UTF-8 with loss.
std::string CurrentDirectory();
// False when the process cannot move there.
bool ChangeDirectory(const std::string& directory);

}  // namespace wandlo
