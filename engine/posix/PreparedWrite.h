// A prepared write's state and its replacement beside the file. Internal
// to the POSIX file access: FileAccessPosix.cpp makes the checks and puts
// the replacement in place.
#pragma once

#include "engine/files/FileAccess.h"
#include "engine/base/Records.h"
#include "engine/platform/PosixFile.h"
#include "engine/files/TemporaryRecords.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace wandlo {

// A write made ready: where the file is, and the replacement, if any.
struct PreparedWrite::State {
    enum class Way { Create, Rename, InPlace };
    Way way = Way::InPlace;
    std::string path;  // as the caller named it, for messages
    std::string_view bytes;
    FileStamp stamp;
    Fd directory;
    std::string name;
    std::string tmpName;  // the synced replacement, while it is not in place
    // Made without a name, the replacement gets `tmpName` only when it is
    // committed, so that the workers never change the directory; until
    // then `unnamed` holds it, and it goes with its descriptor.
    bool named = true;
    Fd unnamed;
    struct stat tmpMade {};  // the replacement as it was made
    TemporaryEntry tmpEntry = 0;
    // A replacement that takes its bytes in pieces: open while it does.
    bool streamed = false;
    Fd stream;
    ContentHasher written;
    std::string readBack;  // its bytes, when the file is written in place after all
    // Kept ahead of its commit (KeepAhead): the journal, the record, and
    // the file's time of status change right after the journal linked it.
    ReplacementJournal* keptBy = nullptr;
    unsigned keptRecord = 0;
    struct timespec keptChange {};

    ~State()
    {
        GiveUpKept();
        DropTemporary();
    }
    void DropTemporary();
    // Gives an unnamed replacement its name: 0, or the error of the
    // naming; a failed close throws StreamWriteError.
    int GiveName();
    // Dropped uncommitted, a write kept ahead gives up its record.
    void GiveUpKept();
    // The replacement was renamed over the file.
    void TemporaryInPlace();
};

// A replacement beside the file with the file's attributes, open in `tmp`.
// False when this way cannot serve (no replacement can be made, the owner
// cannot be kept) and the file is to be written in place.
bool OpenReplacement(PreparedWrite::State& s, int original, const struct stat& st, Fd& tmp);
// Syncs and closes the replacement; on failure it goes (StreamWriteError).
void SyncReplacement(PreparedWrite::State& s, Fd& tmp);
// A synced replacement holding `s.bytes`; false as OpenReplacement.
bool MakeReplacement(PreparedWrite::State& s, int original, const struct stat& st);
// Makes `s.bytes` those of a streamed replacement, read back for a file
// that is written in place after all.
void ReadBackReplacement(PreparedWrite::State& s);

}  // namespace wandlo
