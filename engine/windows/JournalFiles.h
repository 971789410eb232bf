// The journal's own steps on the file system (Windows): a run's manifest,
// an original kept by a hard link (CreateHardLinkW) or, where none can be made (another
// volume, FAT), by a copy, each checked to be the file that was checked,
// and a run's directory renamed into place. Internal to the journal.
#pragma once

#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/CheckedOriginal.h"
#include "engine/platform/WideNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wandlo {

// The directory the journal's runs directory is made in:
// %LOCALAPPDATA%\Wandlo, the local application data of the user, where
// the system sets LOCALAPPDATA to an absolute path; else the system's own
// folder for it (SHGetKnownFolderPath); "" when there is none.
std::string JournalStateDirectory();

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

// Removes a file, or an empty directory, best effort.
void RemoveFile(const std::string& path);
void RemoveEmptyDirectory(const std::string& path);

// Renames the directory `from` to `to` unless something is there: 0, or -1
// with errno set (EEXIST when `to` is taken).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace wandlo
