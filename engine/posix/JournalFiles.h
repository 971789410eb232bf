// The journal's own steps on the file system (POSIX): an original kept by
// a link or a copy, each checked to be the file that was checked, and a
// run's directory renamed into place. Internal to the journal.
#pragma once

#include "engine/base/Failure.h"

#include <string>
#include <sys/stat.h>

namespace wandlo {

// The original of `path` cannot be kept in the journal, for `cause`.
Failure CannotKeep(const std::string& path, int cause);

// A file to keep: found by `name` in `directory`, it must still be the
// inode `checked` describes. `target` names it in messages.
struct Original {
    int directory;
    const std::string& name;
    const struct stat& checked;
    const std::string& target;
};

bool IsInode(const struct stat& st, const struct stat& checked);

// Links the original to `to` and makes sure the link names the inode that
// was checked: false when the system will not link them (another mount, no
// links allowed), a failure when the file changed in between.
bool LinkChecked(const Original& from, const std::string& to);

// Copies the original's content to the new file `to` and syncs it, since
// the original will be gone once replaced.
void CopyChecked(const Original& from, const std::string& to);

// Renames the directory `from` to `to` unless something is there: 0, or -1
// with errno set (EEXIST or ENOTEMPTY when `to` is taken).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace wandlo
