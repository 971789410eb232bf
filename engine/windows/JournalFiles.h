// The journal's own steps on the file system (Windows): a run's manifest,
// an original kept by a hard link (CreateHardLinkW) or, where none can be made (another
// volume, FAT), by a copy, each checked to be the file that was checked,
// and a run's directory renamed into place. Internal to the journal.
#pragma once

#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/CheckedOriginal.h"
#include "engine/platform/WideNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wandlo {

// The directory the journal's runs directory is made in: the program's
// LocalStateDirectory.
std::string JournalStateDirectory();

// Opens the journal's directory `directory` (made with `make`, as the
// directory above it) and checks that it and the directory above it are
// the user's own: each a directory, no reparse point, and owned by the
// user (or by the owner the system gives the user's new files, such as
// Administrators). False with `problem` set when refused, false with it
// empty when it does not exist and `make` is false.
bool OpenJournalDirectory(const std::string& directory, bool make, std::string& problem);

// The characters a plain name in a directory never holds.
constexpr const char* kNotInNames = "/\\:";

// FAT and exFAT number a file by its place in its directory, which a
// rename to a longer name changes: the file a replacement leaves is known
// only once it is in place.
constexpr bool kRenameKeepsFileNumber = false;

// A path from a drive's root ("C:\") or a share's ("\\server\").
bool IsAbsolutePath(const std::string& path);
// `name` in `directory`; and a path's directory ("." for a plain name,
// a root with its separator) and the name after it.
std::string JoinPath(const std::string& directory, const std::string& name);
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The directory made absolute, "." and ".." resolved; as given when the
// system cannot, or the code page cannot spell it.
std::string ResolvedDirectory(const std::string& directory);

// Originals of files on another volume than the journal are copied into
// the run: no store is made there, and a manifest that names one is taken
// for damaged.
inline std::string MakeStore(const std::string&, std::uint64_t, unsigned) { return ""; }
inline std::optional<std::uint64_t> StoreDevice(const std::string&) { return std::nullopt; }

// The names in `directory`, "." and ".." left out; none when it cannot be
// read.
std::vector<std::string> NamesIn(const std::string& directory);
// Removes a file, or a directory with all it holds, best effort.
void RemoveTree(const std::string& path);

// Renames the directory `from` to `to`; false with errno set.
bool RenameDirectory(const std::string& from, const std::string& to);

// The journal's directory entries go to disk with the moves that make
// them (MOVEFILE_WRITE_THROUGH) and the files' own flushes: a directory
// cannot be flushed by itself.
inline void SyncDirectory(const std::string&) {}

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

// A file to keep: found at `path`, it must still be the file (volume and
// file index) that `checked` describes. `target` names it in messages.
struct Original {
    const std::string& path;
    const FileStamp& checked;
    const std::string& target;
};

// The original the write checked, as LinkChecked and CopyChecked take it.
inline Original OriginalOf(const CheckedOriginal& file, const std::string& target)
{
    return {file.path, file.stamp, target};
}

// The directory the checked file is replaced in, links followed; nothing
// when the system cannot tell.
std::optional<InodeId> DirectoryOfOriginal(const CheckedOriginal& file);

// Links the original to `to` and makes sure the link names the file that
// was checked: false when the system will not link them (another volume,
// a file system without hard links), a failure when the file changed in
// between.
bool LinkChecked(const Original& from, const std::string& to);

// Copies the original's content to the new file `to` and flushes it,
// since the original will be gone once replaced.
void CopyChecked(const Original& from, const std::string& to);

// Keeps the write's own durable copy of the original `target`, the file
// `copy`, as `to`: linked where it lies on `journalDevice`, else copied.
// Returns its size; CannotKeep when it can be neither.
std::uint64_t KeepWriteCopy(const std::string& copy, const std::string& target, std::uint64_t journalDevice,
                            const std::string& to);

// A run's manifest, made new and written only at its end. The run holds
// it open for writing while it lives, sharing it for reading only, so
// that ManifestHeld, which asks to read it with nobody writing, is
// refused; readers of a run under way must share it for writing.
class ManifestFile {
public:
    // Makes the new file `path` and holds it; false with errno set.
    bool Create(const std::string& path);
    bool IsOpen() const { return file_.valid(); }
    // The volume it is on.
    std::uint64_t Device() const { return device_; }
    // Each false with errno set on failure.
    bool Append(std::string_view bytes);
    bool SyncData();
    bool Sync();
    // Its size; 0 when unknown.
    std::uint64_t Size() const;
    void Close() { file_.reset(); }

private:
    Handle file_;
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

// Removes a file, or an empty directory; whether it is gone.
bool RemoveFile(const std::string& path);
void RemoveEmptyDirectory(const std::string& path);

// Renames the directory `from` to `to` unless something is there: 0, or -1
// with errno set (EEXIST when `to` is taken).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace wandlo
