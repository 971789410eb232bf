// wandlo-run's journal commands: the list of runs and the undo of one.
#pragma once

#include <string>

namespace wandlo {

class FileList;

// --runs: the journaled runs, newest first; the exit code.
int ListRunsCommand();

// --undo [N]: takes back run N (0: the newest) and reports it; the exit
// code is 0 only when every file of the run got its original back.
int UndoCommand(unsigned number, bool journaled, bool verbose);

// The run number after --undo: in `optarg`, or else the next argument when
// it is one (which is then taken). False for something that is no number.
bool TakeRunNumber(const char* optarg, int argc, char** argv, int& optind, unsigned& number);

// The project a run of the list file is journaled under: its full path.
std::string JournalProject(const std::string& listFile);

}  // namespace wandlo
