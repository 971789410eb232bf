// The program's own folders on Windows (the journal's, the kept
// originals'): another user who could write there could plant a kept copy
// that a recovery writes over a file, or take the journal away.
#pragma once

#include <string>

namespace wandlo {

// %LOCALAPPDATA%\Wandlo, the local application data of the user, where
// the system sets LOCALAPPDATA to an absolute path; else the system's own
// folder for it (SHGetKnownFolderPath); spelled by its folders' short
// names where the code page cannot spell their long ones; "" when there is
// none, or no spelling.
std::string LocalStateDirectory();

// Checks that `directory` and the directory above it are the user's own:
// each a directory, no reparse point, owned by the user (or by the owner
// the system gives the user's new files, such as Administrators), and
// writable by nobody else. With `make`, missing ones are made with an
// access list, not inherited, for the user, the system and the
// administrators alone. False with `problem` set (German, naming the
// directory) when refused, false with it empty when one does not exist
// and `make` is false.
bool OpenOwnFolders(const std::string& directory, bool make, std::string& problem);

}  // namespace wandlo
