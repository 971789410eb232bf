// The manifest of a journaled run: a text file of tab-separated records,
// one a line, paths escaped so that they hold neither tab nor line break:
//   wandlo-runs 1 | time T | project P | undo N (an undo) | store DIR
//   keep I SIZE NEWSIZE NEWHASH FROM KEPT TARGET [DEVICE INODE [FILEDEVICE
//     FILEINODE LINKS KEPTDEVICE]]  (before file I is replaced; the
//     original's bytes are those of KEPT from offset FROM on; DEVICE INODE,
//     in decimal, are those of TARGET's directory, where known; FILEDEVICE
//     FILEINODE LINKS those of the file the run leaves at TARGET, and
//     KEPTDEVICE the device KEPT was on. Older records lack them; fields
//     after these are passed over, for records that later versions add to)
//   ok I (it was)  | drop I (it was not: its original is given up)
//   end TOTAL FILES BYTES
// Only whole lines count, so a manifest cut short by a crash reads as far
// as it got. A line that is no valid record is named in the run's damage
// and passed over; the records around it still count. A kept original is
// named after its record's number, in the run's directory or in one of the
// run's own stores (the user's ".wandlo-runs" at a file system's top, on
// the kept original's device); FROM is 0, or where the original starts
// after the proven header of an in-place write's copy.
#pragma once

#include "engine/base/Records.h"
#include "engine/files/FileAccess.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace wandlo {

// The file a write left at its target: which it is, its number of links
// then, and the device the kept original was on.
struct LeftFile {
    InodeId file;
    std::uint64_t links = 0;
    std::uint64_t keptDevice = 0;
};

// What the journal holds of one run.
struct JournalFile {
    unsigned index = 0;
    std::string target;
    std::string kept;  // the kept original's path
    std::uint64_t keptFrom = 0;  // where the original's bytes start in it
    std::uint64_t originalSize = 0;  // what `kept` takes
    std::uint64_t newSize = 0;
    std::uint64_t newHash = 0;
    bool replaced = false;  // the write reported it done
    std::size_t line = 0;  // of its keep record
    // The directory it was replaced in; older records do not name it.
    std::optional<InodeId> directory;
    // The file the run left there: the replacement renamed over it, or the
    // file itself, written in place. Older records do not name it.
    std::optional<LeftFile> left;
};

struct JournalRun {
    unsigned number = 0;
    std::string directory;
    std::time_t time = 0;
    std::string project;
    unsigned undoOf = 0;
    std::vector<std::string> stores;
    std::vector<JournalFile> files;  // in the order they were kept
    std::optional<std::uint32_t> total;  // none when the run did not end
    bool running = false;  // another process is still at it
    std::uint64_t bytes = 0;  // what its originals take
    // What of the manifest cannot be used, each "Zeile N: why" (in the
    // active code page); for a manifest that cannot be read at all, why
    // not, and `readable` is false.
    std::vector<std::string> damage;
    bool readable = true;
};

// The records, each with its line break. `undoOf` 0 is a run that undoes
// none.
std::string HeaderRecords(std::time_t time, const std::string& project, unsigned undoOf);
std::string StoreRecord(const std::string& store);
// `file.kept` as the run's directory knows it: a name there, or an absolute
// path.
std::string KeepRecord(const JournalFile& file);
std::string OkRecord(unsigned index);
std::string DropRecord(unsigned index);
std::string EndRecord(std::uint32_t total, std::uint32_t files, std::uint64_t bytes);

// Reads a manifest's records into `run`, whose directory names a kept
// original that the manifest names relative to it, and whose number its
// stores bear. Files whose original was given up are left out; records
// that cannot be used go to `run.damage`. False when `text` is no manifest.
bool ReadManifest(std::string_view text, JournalRun& run);

// The bytes the end record names when it is the last whole line of
// `tail`, the end of a manifest; none when it is not.
std::optional<std::uint64_t> EndRecordBytes(std::string_view tail);

}  // namespace wandlo
