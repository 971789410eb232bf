// The identity of an open file as the system tells it.
#pragma once

#include "engine/files/KeptOriginals.h"

#include <sys/stat.h>

namespace wandlo {

// The identity of the open regular file that `st` describes.
FileIdentity IdentityOf(int fd, const struct stat& st);

// An interrupted write of the open file `st` describes is waiting to be
// put right. A copy for it never proven complete goes, as
// DropUnstartedWrites.
bool HasInterruptedWrite(int fd, const struct stat& st);

}  // namespace wandlo
