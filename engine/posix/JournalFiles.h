// The journal's own steps on the file system (POSIX): a run's manifest,
// an original kept by a link or a copy, each checked to be the file that
// was checked, and a run's directory renamed into place. Internal to the
// journal.
#pragma once

#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/CheckedOriginal.h"
#include "engine/platform/PosixFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace wandlo {

// The directory the journal's runs directory is made in: the first state
// directory (see StateDirectories).
std::string JournalStateDirectory();

// Opens the journal's directory `directory` (made with `make`) and checks
// that it and the state directory above it are this user's own (see
// OpenOwnDirectory); false with `problem` set when refused, false with it
// empty when it does not exist and `make` is false.
bool OpenJournalDirectory(const std::string& directory, bool make, std::string& problem);

// The characters a plain name in a directory never holds.
constexpr const char* kNotInNames = "/";

bool IsAbsolutePath(const std::string& path);
// `name` in `directory`; and a path's directory ("." for a plain name)
// and the name after it.
std::string JoinPath(const std::string& directory, const std::string& name);
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The absolute directory with links, "." and ".." resolved; as given when
// the system cannot.
std::string ResolvedDirectory(const std::string& directory);

// A new store for the originals run `number` keeps of files on `device`:
// in the user's own ".wandlo-runs" at the top of the file system that
// holds `directory` (absolute, without links); "" where none can be made.
std::string MakeStore(const std::string& directory, std::uint64_t device, unsigned number);

// The device of a store a run made: its ".wandlo-runs" is the user's own,
// at a file system's top (a directory on another device than its parent's,
// or "/"), all on one device; nothing when it is not.
std::optional<std::uint64_t> StoreDevice(const std::string& store);

// The names in `directory`, "." and ".." left out; none when it cannot be
// read.
std::vector<std::string> NamesIn(const std::string& directory);
// Removes a file, or a directory with all it holds, best effort.
void RemoveTree(const std::string& path);

// Renames the directory `from` to `to`; false with errno set.
bool RenameDirectory(const std::string& from, const std::string& to);

// What stands at a path, a link not followed: which file it is, whether
// a regular file or a directory, its size, number of links and time of
// last change of its content.
struct EntryFacts {
    InodeId id;
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    std::uint64_t links = 0;
    std::int64_t modified = 0;  // seconds since the epoch
};

// Nothing when nothing is there or the system cannot tell.
std::optional<EntryFacts> EntryAt(const std::string& path);

// A file to keep: found by `name` in `directory`, it must still be the
// inode `checked` describes. `target` names it in messages.
struct Original {
    int directory;
    const std::string& name;
    const struct stat& checked;
    const std::string& target;
};

// The original the write checked, as LinkChecked and CopyChecked take it.
inline Original OriginalOf(const CheckedOriginal& file, const std::string& target)
{
    return {file.directory, file.name, file.status, target};
}

bool IsInode(const struct stat& st, const struct stat& checked);

// The directory the checked file is replaced in; nothing when the system
// cannot tell.
std::optional<InodeId> DirectoryOfOriginal(const CheckedOriginal& file);

// Links the original to `to` and makes sure the link names the inode that
// was checked: false when the system will not link them (another mount, no
// links allowed), a failure when the file changed in between.
bool LinkChecked(const Original& from, const std::string& to);

// Copies the original's content to the new file `to` and syncs it, since
// the original will be gone once replaced.
void CopyChecked(const Original& from, const std::string& to);

// Keeps the write's own durable copy of the original `target`, the file
// `copy`, as `to`: linked where it lies on `journalDevice`, else copied.
// Returns its size; CannotKeep when it can be neither.
std::uint64_t KeepWriteCopy(const std::string& copy, const std::string& target, std::uint64_t journalDevice,
                            const std::string& to);

// A run's manifest, made new and written only at its end. The run holds
// it (an exclusive lock) while it is open, which ManifestHeld sees.
class ManifestFile {
public:
    ManifestFile() = default;
    ~ManifestFile() { Close(); }
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;

    // Makes the new file `path` and holds it; false with errno set.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // The file system it is on.
    std::uint64_t Device() const { return device_; }
    // Each false with errno set on failure.
    bool Append(std::string_view bytes);
    bool SyncData();
    bool Sync();
    // Its size; 0 when unknown.
    std::uint64_t Size() const;
    void Close();

private:
    int fd_ = -1;
    std::uint64_t device_ = 0;
};

// Whether a run holds the manifest at `path`: it is still under way.
bool ManifestHeld(const std::string& path);

// How reading a run's manifest went.
enum class ManifestRead { Read, Missing, Link, NotFile, Unreadable };

// Reads the whole manifest at `path` into `text`, never through a link;
// `cause` tells why it is Unreadable.
ManifestRead ReadManifestFile(const std::string& path, std::string& text, int& cause);

// The manifest's last `most` bytes at most, and its size; false when it
// cannot be read.
bool ManifestTail(const std::string& path, std::size_t most, std::string& tail, std::uint64_t& size);

// Makes a new directory, mode 0700 where there are modes, named by
// `path` with its last six characters ("XXXXXX") made unique; false with
// errno set when it cannot.
bool MakeNewDirectory(std::string& path);

// Removes a file, or an empty directory, best effort.
void RemoveFile(const std::string& path);
void RemoveEmptyDirectory(const std::string& path);

// Renames the directory `from` to `to` unless something is there: 0, or -1
// with errno set (EEXIST or ENOTEMPTY when `to` is taken).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace wandlo
