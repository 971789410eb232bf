// wandlo-run's journal commands: the list of runs and the undo of one.
#pragma once

#include "cli/Options.h"

#include <string>

namespace wandlo::cli {

// --runs: the journaled runs, newest first; the exit code.
int ListRunsCommand();

// --undo [N]: takes back run N (0: the newest) and reports it; the exit
// code is 0 only when every file of the run got its original back.
int UndoCommand(unsigned number, bool journaled, bool verbose);

// The project a run is journaled under: the full path of its list file,
// "(ohne Projekt)" for pairs given with -p.
std::string JournalProject(const Options& options);

}  // namespace wandlo::cli
