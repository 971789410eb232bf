// Whole-file reading and writing. Writing never leaves a target truncated or
// half written, also not when the machine crashes: the new content goes to
// a temporary file beside the target, is synced, and then replaces it. Where
// that cannot be done, the file is written in place after its original bytes
// were kept durably (see KeptOriginals.h). Whatever fails, the target keeps
// its old bytes and no temporary file is left.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wandlo {

class ReplacementJournal;

// What a file was when it was read: the path where it really lives, as the
// kernel resolved it on opening, and what tells a change.
// The numbers are the system's own: on POSIX its dev_t, ino_t and off_t, on
// Windows the volume's serial number, the file index and the size.
struct FileStamp {
    std::string target;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    struct timespec modified {};
    // Also moves when another program restores the time of last change
    // after writing (as tar, rsync -t and cp -p do).
    struct timespec changed {};
};

// Which directory or file it is.
struct InodeId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const InodeId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const InodeId& other) const { return !(*this == other); }
    bool operator<(const InodeId& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// A file as a run tells it from others (links followed), and its size.
struct FileLook {
    InodeId id;
    std::uint64_t size = 0;
};

// Nothing when the file cannot be looked up.
std::optional<FileLook> LookUpFile(const std::string& path);

// The bytes of a regular file up to the size it had when it was opened;
// CannotOpen for anything else or on failure. `stamp`, when given, receives
// what the file was.
std::string ReadWholeFile(const std::string& path, FileStamp* stamp = nullptr);

// ReadWholeFile of the file that is at `path` itself: found without
// following a symbolic link in any component, the last one included
// (CannotOpen with cause ELOOP where one stands). `directory` receives the
// directory it was found in.
std::string ReadWholeFileWithoutLinks(const std::string& path, FileStamp& stamp, InodeId& directory);

// ReadWholeFile's bytes in pieces, so a large file need not be held whole:
// opened as ReadWholeFile opens it, and read no further than its size then.
class FileReader {
public:
    explicit FileReader(const std::string& path, FileStamp* stamp = nullptr);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // The bytes still to come, by the size at opening.
    std::size_t Left() const { return left_; }
    // Appends up to `most` further bytes; false, with nothing appended, at
    // the end. CannotOpen on failure.
    bool ReadMore(std::string& out, std::size_t most);

private:
    std::string path_;
    int fd_;
    std::size_t left_ = 0;
};

// Replaces the file's content. A symbolic link stays and its final target
// gets the content; permission bits, access ACL, owner, extended attributes
// and file flags are kept (best effort for the flags). A file with several
// hard links, one whose owner could not be kept, or one in a directory
// where no replacement can be made or renamed is written in place, safely.
// With `expected`, a file that is no longer the one read (another file now,
// or changed since, or a symbolic link now on the way to where it was
// read) is refused and left as it is. CannotCreate when the
// file cannot be written (also when no one has write permission on it),
// StreamWriteError when the data cannot be stored. A journal, when given,
// keeps the original right after the last check before the replacement;
// a file whose original it cannot keep is not replaced.
void WriteWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected = nullptr,
                    ReplacementJournal* journal = nullptr);

// WriteWholeFile in two steps, so that the slow one (writing and syncing
// the replacement) can run on any thread while the files are replaced one
// after another on one: PrepareWholeFile makes all checks and the synced
// replacement, CommitWholeFile makes the last check and puts it in the
// file's place (or writes the file in place). `bytes` must stay as they are
// until then. Dropped uncommitted, a prepared write leaves the file as it
// is and no temporary file.
class PreparedWrite {
public:
    struct State;
    explicit PreparedWrite(std::unique_ptr<State> state);
    PreparedWrite(PreparedWrite&&) noexcept;
    PreparedWrite& operator=(PreparedWrite&&) noexcept;
    ~PreparedWrite();

    // Only for PrepareStreamedFile's write: true when it takes the bytes in
    // pieces; then each piece in order, and Finish once after the last.
    // StreamWriteError when a piece cannot be stored; the write is then
    // dropped.
    bool Streams() const;
    void Append(std::string_view piece);
    void Finish();

private:
    friend void CommitWholeFile(PreparedWrite& write, ReplacementJournal* journal);
    friend bool KeepAhead(PreparedWrite& write, ReplacementJournal* journal);
    std::unique_ptr<State> state_;
};

PreparedWrite PrepareWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected = nullptr);
// `journal`, when given, keeps the original right before the replacement,
// and the replacement waits until the journal has made that durable.
void CommitWholeFile(PreparedWrite& write, ReplacementJournal* journal = nullptr);
// For a committer with several writes ready: their originals are kept
// ahead, in the order they are to be committed, so that the first commit's
// sync of the journal makes all their records durable, and the commits
// after it rename without a sync of their own. False where this cannot be
// done now (the file is written in place or changed, the journal
// refused): the commit does it then, and fails where it would have, and
// the writes after it wait, so the records stay in the order of the
// commits. Dropped uncommitted, a write gives its record up again.
bool KeepAhead(PreparedWrite& write, ReplacementJournal* journal);

// PrepareWholeFile for bytes that come in pieces, so that they are never
// held whole and their writing overlaps their making: the same checks, and
// the replacement beside the file is made at once, empty, to take them. A
// file that would be written in place has none: the write does not stream
// then, and the caller prepares the whole bytes instead.
PreparedWrite PrepareStreamedFile(const std::string& path, const FileStamp& expected);

// Names an existing file that is not a directory.
bool IsExistingFile(const std::string& path);

// The name of a temporary file of ours: such a file is never a target.
bool IsTemporaryName(std::string_view name);
// A new random name of the form IsTemporaryName knows.
std::string NewTemporaryName();

}  // namespace wandlo
