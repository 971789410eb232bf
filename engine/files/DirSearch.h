// The directory search: first, next and close over a path whose last
// component may hold the wildcards "*" and "?", with an attribute filter.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

enum Attribute : unsigned {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faVolumeID = 8,
    faDirectory = 16,
    faArchive = 32,
    faAnyFile = 63,
    faSymLink = 1024,
};

struct SearchResult {
    std::string name;
    unsigned attributes = 0;
    bool regularFile = false;  // a regular file, also when reached through links
};

// Results come sorted by name bytes. An entry is returned unless it has the
// hidden, system or volume bit and the filter lacks that bit; so the filter
// faAnyFile returns everything, "." and ".." included.
class DirSearch {
public:
    DirSearch() = default;
    ~DirSearch() { Close(); }
    DirSearch(const DirSearch&) = delete;
    DirSearch& operator=(const DirSearch&) = delete;
    std::optional<SearchResult> First(const std::string& pattern, unsigned filter);
    std::optional<SearchResult> Next();
    void Close();
    // Why First found nothing for a mask: the errno of opening its
    // directory; 0 when it was opened.
    int OpenError() const { return openError_; }

private:
    std::string directory_;
    // The directory a mask was matched in, held open where the system looks
    // names up in an open directory (POSIX), so that each name is looked up
    // there and not along the whole path again; -1 for none.
    int directoryFd_ = -1;
    // The matches; their attributes as far as the listing gave them (on
    // Windows all of them, on POSIX none).
    std::vector<SearchResult> found_;
    std::size_t next_ = 0;
    unsigned filter_ = 0;
    int openError_ = 0;
};

// Held while a directory's names are read, and by each of our renames: on
// some file systems (tmpfs) a name renamed while its directory is read
// drops out of the listing or shows twice, and a run may put earlier files
// in place on another thread while it lists the directory for a later entry.
std::mutex& ListingLock();

// The directory part of an entry: everything up to and including its last
// "/" (on Windows its last "\", "/" or ":"), empty when it has none.
std::string_view DirectoryPart(std::string_view entry);

// What separates a directory from the names in it: "/", on Windows "\".
extern const char kDirectorySeparator;

// True when a name part holds "*" or "?".
bool HasWildcard(std::string_view name);

// "*" any run, "?" one character, case-sensitive; a mask ending in ".*"
// also matches the names its stem matches, so "*.*" matches every name.
bool MatchesMask(std::string_view mask, std::string_view name);

}  // namespace wandlo
