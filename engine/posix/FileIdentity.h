// The identity of an open file as the system tells it.
#pragma once

#include "engine/files/KeptOriginals.h"

#include <sys/stat.h>

namespace wandlo {

// The identity of the open regular file that `st` describes.
FileIdentity IdentityOf(int fd, const struct stat& st);

}  // namespace wandlo
