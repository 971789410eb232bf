// What the safe write tells a journal of the files it replaces, so that
// the journal can keep each original before its file is replaced.
#pragma once

#include "engine/base/Records.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/CheckedOriginal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wandlo {

// Which file a name leads to, and how many names it has.
struct NamedFile {
    InodeId id;
    std::uint64_t links = 0;
};

// What the safe write tells the journal about one file, right before it
// replaces it, after every check.
struct Replacement {
    const std::string& target;        // the file that gets replaced, links resolved
    const CheckedOriginal& original;  // where the write finds it, as its last check found it
    std::string_view newBytes;        // what replaces it
    // A write in place overwrites the inode itself, so it cannot be linked:
    // the original is then kept from the write's own durable copy of it,
    // the file `originalCopy`, whose bytes from `copyStart` on are the
    // original's.
    const std::string* originalCopy = nullptr;
    std::uint64_t copyStart = 0;
    // A replacement written in pieces has no newBytes at hand: their
    // size and hash, taken as they were written.
    const ContentHasher* newContent = nullptr;
    // The replacement that is renamed over it, as made; none for a write in
    // place, which leaves the file's own inode.
    std::optional<NamedFile> replacement = std::nullopt;
};

class ReplacementJournal {
public:
    virtual ~ReplacementJournal() = default;
    // Called before the write's last check, so that nothing the journal
    // takes long for stands between that check and the replacement: a
    // change made meanwhile could not be seen.
    virtual void Prepare() {}
    // Keeps the original and records it; returns the record, by which the
    // calls below name it. Fails when it cannot, and the file must then not
    // be replaced.
    virtual unsigned Keep(const Replacement& file) = 0;
    // Makes every record kept so far durable, with its original: a file
    // may be replaced only after this. One call serves many records.
    virtual void Sync() = 0;
    // The replacement is done.
    virtual void Replaced(unsigned record) = 0;
    // The write did not report it done (it failed, or chose another way, or
    // was dropped): the file tells whether it was replaced, and if not, the
    // original is given up.
    virtual void NotReplaced(unsigned record) = 0;
};

}  // namespace wandlo
