// The directories the program keeps its state in (kept originals, the
// journal) are trusted as ssh trusts ~/.ssh: another user who could write
// there could plant a kept copy that a recovery writes over a file, or
// take the journal away.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace wandlo {

// Opens the absolute directory `path` whose last `owned` components are
// the program's own: each must be a directory of this user's, not a link,
// writable by nobody else. Every directory above them must belong to this
// user or to root and be writable by nobody else unless it is sticky; a
// link among those is followed, one after another, only when it belongs to
// this user or to root, and where it leads is checked the same way. With
// `make`, missing directories are made with mode 0700; nothing is ever
// changed on one that exists. Returns the descriptor; -1 with `problem`
// set (German, naming the directory and what is wrong) when it is refused
// or cannot be made, -1 with `problem` empty when it does not exist and
// `make` is false.
int OpenOwnDirectory(const std::string& path, std::size_t owned, bool make, std::string& problem);

// What is wrong with a file of such a directory, as `st` describes it:
// "" when it is a regular file of this user's that nobody else may write.
std::string OwnFileProblem(const std::string& path, const struct stat& st);

}  // namespace wandlo
