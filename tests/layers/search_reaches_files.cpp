// Must not compile: the search does not link the files.
#include "engine/files/FileAccess.h"
