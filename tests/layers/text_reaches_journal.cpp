// Must not compile: the text does not link the journal.
#include "engine/journal/Journal.h"
