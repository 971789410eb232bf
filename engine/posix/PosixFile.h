// Small pieces shared by the POSIX file-access units: an owned descriptor
// and whole-buffer reads and writes through the file-call seam.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace wandlo {

// Closes on scope exit unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd);
    int release();

private:
    int fd_;
};

// Reads up to `size` bytes from the current offset, fewer when the file ends
// sooner; false with errno set on failure.
bool ReadUpTo(int fd, std::size_t size, std::string& out);
// The same, appended to what `out` holds.
bool AppendUpTo(int fd, std::size_t size, std::string& out);

// Writes all bytes at the current offset; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes);

// Makes `bytes` the whole content of the open file, durably: written over
// the old bytes from the start, cut to length, synced. The new bytes go
// over the old ones before the file is cut, so the blocks the original
// needs stay allocated. False with errno set on failure.
bool OverwriteAndSync(int fd, std::string_view bytes);

// Names a directory (not a link to one) that belongs to this user.
bool IsOwnDirectory(const std::string& path);

// The directory part of a path: "." for a plain name, "/" for the root.
std::string DirectoryOf(const std::string& path);

// The user's home directory: $HOME when absolute, else the password
// database's; "" for none.
std::string HomeDirectory();

// Opens the directory `path` for reading without following a symbolic link
// in any of its components: by openat2 where the kernel has it, else one
// component after another. -1 with errno set when it cannot, ELOOP when a
// component is a symbolic link.
int OpenDirectoryWithoutLinks(const std::string& path);

// Syncs a directory's entries, best effort.
void SyncDirectory(const std::string& path);


// Creates a file with a new temporary name (see IsTemporaryName) in the
// directory, mode 0600; -1 with errno set when it cannot.
int CreateTemporaryIn(int directory, std::string& name);

}  // namespace wandlo
