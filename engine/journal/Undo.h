// Taking back a journaled run.
#pragma once

#include "engine/journal/Journal.h"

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
    // its place, another directory, or another file under its name): left
    // alone
    std::vector<std::string> displaced;
    // the very file the run left, but with a further name now (a hard link
    // made since, as a snapshot makes): left alone, so the other name keeps
    // its bytes
    std::vector<std::string> linked;
    std::vector<std::string> lost;       // the journal no longer holds the original
    std::vector<std::pair<std::string, unsigned>> refused;  // a newer run wrote it too: that run
    std::vector<std::exception_ptr> failed;  // restores that failed
    // Records of the run that cannot be used, each "Zeile N: why"; their
    // files are left as they are.
    std::vector<std::string> unusable;
};

// The run an undo of run `number` takes back; with 0 the newest run that
// replaced files, that is marked a write done or holds a file with the
// bytes it recorded for it (one that was refused or killed before its
// first replacement is passed over), or that has records that cannot be
// used. Fails, naming why, when the journal lacks the run, its manifest
// cannot be read, or it is still under way; and with 0 also when the
// newest manifest that cannot be read might be that run.
JournalRun RunToUndo(const JournalPlace& place, unsigned number);

// Takes back `run`, as RunToUndo found it. A file gets its original back,
// through the safe write, only while its bytes are still what the run
// wrote and no newer run in the journal wrote it. The undo is journaled
// itself unless `journaled` is false; `warning` tells why not when it
// could not be.
UndoReport UndoRun(const JournalPlace& place, const JournalRun& run, bool journaled, std::string& warning);
// The same for the run RunToUndo(place, number) finds.
UndoReport UndoRun(const JournalPlace& place, unsigned number, bool journaled, std::string& warning);

}  // namespace wandlo
