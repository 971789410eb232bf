// Taking back a journaled run.
#pragma once

#include "engine/Journal.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace wandlo {

struct UndoReport {
    unsigned run = 0;      // the run taken back
    unsigned undoRun = 0;  // the undo's own entry in the journal; 0 when it has none
    std::vector<std::string> restored;
    std::vector<std::string> unchanged;  // already as before the run
    std::vector<std::string> changed;    // changed since the run: left alone
    std::vector<std::string> gone;
    // no longer where the run wrote it (a symbolic link on its path or in
    // its place, or another directory): left alone
    std::vector<std::string> displaced;
    std::vector<std::string> lost;       // the journal no longer holds the original
    std::vector<std::pair<std::string, unsigned>> refused;  // a newer run wrote it too: that run
    std::vector<std::exception_ptr> failed;  // restores that failed
};

// Takes back run `number` (0: the newest in the journal). A file gets its
// original back, through the safe write, only while its bytes are still
// what the run wrote and no newer run in the journal wrote it. The undo is
// journaled itself unless `journaled` is false; `warning` tells why not
// when it could not be. Fails when the journal lacks the run or the run is
// still under way.
UndoReport UndoRun(const JournalPlace& place, unsigned number, bool journaled, std::string& warning);

}  // namespace wandlo
