// The temporaries made beside target files, recorded so that those a kill
// leaves behind can be removed later. Each process keeps one record in the
// state directory ("temps/PID-STARTTIME"): every temporary's directory and
// name is written there before it is made, its device and inode once it is
// made, and its end once it is in place or removed. Internal to the POSIX
// file access, but for the removal, which runs call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wandlo {

// A temporary's place in this process's record; 0 when it is not recorded
// (no state directory can take the record).
using TemporaryEntry = std::uint64_t;

// CreateTemporaryIn, each name recorded before it is tried; `directory` is
// open on `directoryPath`, an absolute path. Where the file system can,
// the file is made without a name (`unnamed`), and `name` is the one
// NameRecordedTemporary gives it.
int CreateRecordedTemporary(int directory, const std::string& directoryPath, std::string& name,
                            TemporaryEntry& entry, bool& unnamed);

// Gives the unnamed temporary `fd` its name in `directory`; a name taken
// meanwhile is replaced by a fresh one, recorded before it is tried. 0, or
// the error.
int NameRecordedTemporary(int fd, int directory, const std::string& directoryPath, std::string& name,
                          TemporaryEntry& entry);

// The temporary is no longer under its name: renamed into place or removed.
void ForgetTemporary(TemporaryEntry entry);

// Removes the temporaries that the records of ended processes name, where
// each is provably the very file that process made: its process is gone
// (the lock it holds on its record while it lives is free, and no process
// but a zombie has its id with its start time), the record is whole, the
// name is one of ours, and under it is a regular file of this user with
// the recorded device, inode and time of birth (or, where the file system
// keeps no time of birth, inode generation). Anything else stays. A record
// goes once nothing it names can still turn up. Gives the paths removed.
std::vector<std::string> RemoveStaleTemporaries();

}  // namespace wandlo
