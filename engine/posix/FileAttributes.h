// Taking over a file's attributes to the replacement that is to take its
// place. Internal to the engine: only the write path uses it.
#pragma once

#include <sys/stat.h>

namespace wandlo {

// Gives the new file `tmp` the owner, file flags, extended attributes,
// access ACL and permission bits of `original`, whose status is `st`;
// `made` gets the new file's status after that. False when the owner or
// group could not be kept.
bool TakeOverAttributes(int tmp, int original, const struct stat& st, struct stat& made);

}  // namespace wandlo
