// The journal on disk: one directory per run, named by its number, with
// the run's manifest and the originals kept beside it; listed, read, sized
// and pruned here.
#pragma once

#include "engine/journal/JournalManifest.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wandlo {

// Where the journal lives and how large it may grow.
struct JournalPlace {
    std::string directory;  // holds one directory per run
    // In bytes; none for a tenth of the free space there.
    std::optional<std::uint64_t> limit;
};

// $XDG_STATE_HOME/wandlo/runs, else ~/.local/state/wandlo/runs; the limit
// is WANDLO_JOURNAL_MAX (bytes, or with K, M, G). A bad WANDLO_JOURNAL_MAX
// is named in `warning` and not used.
JournalPlace DefaultJournalPlace(std::string& warning);

// Creates the directory (mode 0700) with its parents; false with `why` set
// when it cannot be used: it and the state directory above it must be as
// OpenOwnDirectory requires.
bool PrepareJournalDirectory(const std::string& directory, std::string& why);

// The directory of run `number` in the journal `directory`, and the
// manifest in a run's directory.
std::string RunDirectory(const std::string& directory, unsigned number);
std::string ManifestPath(const std::string& runDirectory);
// How the directory a new run's manifest is made in begins, in the journal
// directory, until the run takes its number.
extern const char* const kNewRunPrefix;

// The bytes free for this user on the file system of `directory`; 0 when
// unknown.
std::uint64_t FreeSpace(const std::string& directory);

// Why the journal in `directory` is not read or written: "" when it is as
// OpenOwnDirectory requires, or does not exist.
std::string JournalProblem(const std::string& directory);

// The run numbers in the journal, ascending; none when there is no
// journal. Throws a Failure with the JournalProblem when there is one:
// every reader of runs takes their numbers here first.
std::vector<unsigned> JournalRunNumbers(const std::string& directory);
// The run as its manifest records it; nothing when it has none or it
// cannot be read.
std::optional<JournalRun> ReadJournalRun(const std::string& directory, unsigned number);
// The same, also for a run whose manifest cannot be read (missing, not a
// regular file, no manifest): that one has `readable` false and its
// damage says why.
JournalRun InspectJournalRun(const std::string& directory, unsigned number);
// Why the original the journal kept for `file` cannot give it back (gone,
// not a regular file, not of the recorded size); empty when it can.
std::string KeptOriginalProblem(const JournalFile& file);

// Removes old runs, oldest first: beyond the newest `keep`, and while the
// journal with `room` more bytes would exceed `limit`. A run still under
// way is left, and so is run `spared` (the one an undo takes back; 0 for
// none). A new run's directory that a kill or a crash left without its
// number goes too. Returns the journal's size afterwards. The runs leave
// the journal at once; with `removeLater` what they held (their renamed
// directories, their stores on other file systems) is left there for
// RemoveDoomed.
std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room,
                           unsigned spared = 0, std::vector<std::string>* removeLater = nullptr);
void RemoveDoomed(const std::vector<std::string>& doomed);

}  // namespace wandlo
