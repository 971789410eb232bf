// Must not compile: the journal does not link the search.
#include "engine/search/PatternSearch.h"
