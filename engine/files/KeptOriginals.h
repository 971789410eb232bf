// Where writing in place cannot be avoided, the file's original bytes are
// first kept durably in the per-user state directory, and the copy goes
// only after the new bytes are synced. A copy counts once its header
// proves it complete, with the original's size and check written after
// the bytes were synced; only then is the file touched. A complete copy
// that is still there after a crash or a kill marks an interrupted write,
// which can then be put right, onto the same file only (its device, inode,
// birth time and inode generation) and only while it holds what the write
// left (checked block by block against the new bytes); one without its
// proof marks a write that never began. The process that keeps a copy
// holds a lock on it while it lives, so another one never takes a write
// still under way for interrupted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

// What tells a file from a later one that was given its freed number, as
// ext4 does at once with inode numbers: its device and number as the
// system counts them (on POSIX its dev_t and ino_t, on Windows its volume
// and file index), its birth time and its generation, each where the file
// system has it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birth;  // nanoseconds since the epoch
    std::optional<std::uint32_t> generation;
};

// Where originals are kept: $XDG_STATE_HOME/wandlo when it is set (and
// then nowhere else), else ~/.local/state/wandlo, or /var/tmp/wandlo-UID
// when that cannot be used. Made (mode 0700) only when an original is to
// be kept; used only as OpenOwnDirectory allows. On Windows
// %LOCALAPPDATA%\Wandlo\kept, made and used as OpenOwnFolders allows.
std::vector<std::string> StateDirectories();

// Why a state directory, or a copy in one, is not used: each names the
// path and what is wrong.
std::vector<std::string> StateDirectoryProblems();

class KeptOriginal {
public:
    // Keeps `original`, the bytes of `target` (the file `identity` names),
    // and checks of `replacement`, whole and block by block, so that
    // recovery can tell a write that was finished or cut short from a
    // file changed since. CannotCreate(path) when no durable copy can be
    // made. Holds the copy's lock until it goes.
    KeptOriginal(const std::string& path, const std::string& target, const FileIdentity& identity,
                 std::string_view original, std::string_view replacement);
    ~KeptOriginal();
    KeptOriginal(const KeptOriginal&) = delete;
    KeptOriginal& operator=(const KeptOriginal&) = delete;
    // The file holds its new bytes durably (or its old ones again).
    void Discard();

    // Where the copy is; the original's bytes start at DataStart().
    const std::string& Path() const { return path_; }
    std::int64_t DataStart() const { return dataStart_; }

private:
    // The copy and its directory, held open while the copy lives.
    struct Held;
    std::unique_ptr<Held> held_;
    std::string name_;
    std::string path_;
    std::int64_t dataStart_ = 0;
};

// Where the original's bytes start in the in-place write's copy at
// `path`, a regular file: none unless it begins with such a copy's header
// and its proof holds.
std::optional<std::int64_t> ProvenOriginalStart(const std::string& path);

struct InterruptedWrite {
    std::string target;  // the file that was being written in place
    std::string copy;    // where its original bytes are kept
    bool proven = true;  // the copy is proven complete, so recovery may use it
};

// Newest first within each state directory; writes still under way in
// another process, and copies never proven complete, are not among them.
std::vector<InterruptedWrite> FindInterruptedWrites();

// Removes the copies no process holds any more that were never proven
// complete: their files were never touched. Returns what they were for.
std::vector<InterruptedWrite> DropUnstartedWrites();

enum class Recovery {
    Restored,     // the file has its original bytes again
    WasComplete,  // the file already held all its new bytes; the copy went
    NotStarted,   // the copy was incomplete or the file unchanged; the copy went
    Left,         // the file is gone or another one now; the copy stays
    Changed,      // the file was changed since the interruption; both stay
    Unproven,     // a copy that cannot be proven complete; both stay
};
struct RecoveredWrite {
    InterruptedWrite write;
    Recovery outcome;
};

// Puts every interrupted file back as it was before its write, newest
// write first, so a file interrupted twice ends with its oldest original.
std::vector<RecoveredWrite> RecoverInterruptedWrites();

}  // namespace wandlo
