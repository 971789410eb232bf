// POSIX directory search; attribute bits from the file's type and mode.
#include "engine/files/DirSearch.h"

#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

// One of faDirectory, faArchive and faSysFile is set for each entry, so a pipe, socket or device
// counts as a system file. Mode 0644 on a regular file gives faArchive alone; 0444 & 0222 is 0 and
// adds faReadOnly.
unsigned ModeAttributes(const struct stat& st)
{
    unsigned attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= faDirectory;
    else if (S_ISREG(st.st_mode))
        attributes |= faArchive;
    else
        attributes |= faSysFile;
    if ((st.st_mode & 0222) == 0)
        attributes |= faReadOnly;
    return attributes;
}

// Attributes of the entry `name`, found at `path` relative to `directory`
// (AT_FDCWD or an open directory); false when it no longer exists.
bool Describe(int directory, const std::string& path, const std::string& name, SearchResult& result)
{
    struct stat st;
    if (::fstatat(directory, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    result.name = name;
    result.regularFile = false;
    // The second look follows the link, so its target's attributes join faSymLink. A dangling link
    // fails there but still counts as found, with faSymLink and not as a regular file.
    if (S_ISLNK(st.st_mode)) {
        result.attributes = faSymLink;
        if (::fstatat(directory, path.c_str(), &st, 0) == 0) {
            result.attributes |= ModeAttributes(st);
            result.regularFile = S_ISREG(st.st_mode);
        }
    } else {
        result.attributes = ModeAttributes(st);
        result.regularFile = S_ISREG(st.st_mode);
    }
    if (!name.empty() && name[0] == '.')
        result.attributes |= faHidden;
    return true;
}

// Only hidden, system and volume bits can exclude an entry, each unless the filter names it: ".x"
// fails with filter 0 and passes with faHidden. Directories and read-only files pass whatever the
// filter.
bool Passes(unsigned attributes, unsigned filter)
{
    return (attributes & ~filter & (faHidden | faSysFile | faVolumeID)) == 0;
}

}  // namespace

// Keeps the slash, so that part and name join by plain appending: "a/b*.txt" gives "a/", "b*.txt"
// an empty part. The result points into `entry` and must not outlive its characters.
std::string_view DirectoryPart(std::string_view entry)
{
    const std::size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash + 1);
}

const char kDirectorySeparator = '/';

std::mutex& ListingLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

// A read that fails midway fails the search: a shorter list would leave
// files out of the run without a word.
void ReadMatchingNames(DIR* handle, const std::string& opened, std::string_view mask,
                       std::vector<SearchResult>& found)
{
    // RenameOver takes the same lock, so no replacement of a file falls between two reads of the
    // directory.
    const std::lock_guard<std::mutex> noRenames(ListingLock());
    const auto& readdir = ActiveFileCalls().readdir;
    for (;;) {
        // readdir returns null at the end and on an error alike; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = readdir(handle);
        if (!entry)
            break;
        if (MatchesMask(mask, entry->d_name))
            found.push_back({entry->d_name});
    }
    if (errno != 0)
        throw CannotOpen(opened, errno);
}

bool ByName(const SearchResult& a, const SearchResult& b) { return a.name < b.name; }

}  // namespace

std::optional<SearchResult> DirSearch::First(const std::string& pattern, unsigned filter)
{
    Close();
    filter_ = filter;
    openError_ = 0;
    const std::string_view dir = DirectoryPart(pattern);
    const std::string_view mask = std::string_view(pattern).substr(dir.size());
    directory_ = std::string(dir);
    if (mask.empty())
        return std::nullopt;
    // A plain name is not looked up in a listing: Next finds out whether it exists, by path, as no
    // directory is held open.
    if (!HasWildcard(mask)) {
        found_.push_back({std::string(mask)});
        return Next();
    }
    const std::string opened = dir.empty() ? "." : directory_;
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(opened.c_str()), ::closedir);
    if (!handle) {
        openError_ = errno;
        return std::nullopt;
    }
    ReadMatchingNames(handle.get(), opened, mask, found_);
    // The handle closes its own descriptor on return, so Next gets a duplicate. If that fails, the
    // -1 makes Next go by path instead.
    directoryFd_ = ::fcntl(::dirfd(handle.get()), F_DUPFD_CLOEXEC, 0);
    std::sort(found_.begin(), found_.end(), ByName);
    return Next();
}

std::optional<SearchResult> DirSearch::Next()
{
    SearchResult result;
    // Entries are examined only when asked for; one deleted since the listing is skipped.
    while (next_ < found_.size()) {
        const std::string& name = found_[next_++].name;
        const bool found = directoryFd_ >= 0 ? Describe(directoryFd_, name, name, result)
                                             : Describe(AT_FDCWD, directory_ + name, name, result);
        if (found && Passes(result.attributes, filter_))
            return result;
    }
    return std::nullopt;
}

void DirSearch::Close()
{
    found_.clear();
    next_ = 0;
    if (directoryFd_ >= 0)
        ::close(directoryFd_);
    // With -1 a repeated Close cannot close a number that was since given to another file.
    directoryFd_ = -1;
}

}  // namespace wandlo
