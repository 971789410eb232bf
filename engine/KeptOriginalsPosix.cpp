// Kept originals as files of the state directory. Each holds a header line
// "wandlo-keep DEVICE INODE TARGET-LENGTH NEW-SIZE NEW-CHECK", the target's
// path and a line break, then the original bytes.
#include "engine/KeptOriginals.h"

#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace wandlo {
namespace {

constexpr char kMagic[] = "wandlo-keep";

std::uint64_t Check(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Header {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t newSize = 0;
    std::uint64_t newCheck = 0;
    std::string target;
    off_t dataStart = 0;
};

std::string HeaderText(const std::string& target, const struct stat& st, std::string_view replacement)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s %ju %ju %zu %zu %016" PRIx64 "\n", kMagic, static_cast<std::uintmax_t>(st.st_dev),
                  static_cast<std::uintmax_t>(st.st_ino), target.size(), replacement.size(), Check(replacement));
    return line + target + "\n";
}

bool ReadHeader(int fd, Header& header)
{
    std::string start;
    if (!ReadUpTo(fd, 160 + PATH_MAX, start))
        return false;
    std::uintmax_t device = 0, inode = 0;
    std::size_t length = 0, newSize = 0;
    std::uint64_t check = 0;
    int used = 0;
    if (std::sscanf(start.c_str(), "wandlo-keep %ju %ju %zu %zu %" SCNx64 "\n%n", &device, &inode, &length, &newSize, &check,
                    &used) != 5 ||
        used == 0 || start.size() < static_cast<std::size_t>(used) + length + 1)
        return false;
    header.device = static_cast<dev_t>(device);
    header.inode = static_cast<ino_t>(inode);
    header.newSize = newSize;
    header.newCheck = check;
    header.target = start.substr(static_cast<std::size_t>(used), length);
    header.dataStart = static_cast<off_t>(static_cast<std::size_t>(used) + length + 1);
    return true;
}

struct KeptFile {
    std::string name;
    struct timespec made;
};

std::vector<KeptFile> KeptFiles(const std::string& directory)
{
    std::vector<KeptFile> files;
    if (!IsOwnDirectory(directory))
        return files;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat found;
        if (IsTemporaryName(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(found.st_mode))
            files.push_back({entry->d_name, found.st_mtim});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) {
        if (a.made.tv_sec != b.made.tv_sec)
            return a.made.tv_sec > b.made.tv_sec;
        return a.made.tv_nsec != b.made.tv_nsec ? a.made.tv_nsec > b.made.tv_nsec : a.name > b.name;
    });
    return files;
}

// An overwrite in place writes the new bytes from the start and cuts the
// file to their length last, so until it is done the file is at least as
// long as the original, at most as long as the longer of the two, and past
// the new bytes it still holds the original's. A file that is not so was
// changed since, and its original must not be put over that change.
bool LooksInterrupted(std::string_view now, std::string_view original, std::uint64_t newSize)
{
    if (now.size() < original.size() || now.size() > std::max<std::uint64_t>(original.size(), newSize))
        return false;
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(newSize, now.size()));
    return now.substr(tail) == original.substr(std::min(tail, original.size()));
}

Recovery Recover(int kept, const Header& header)
{
    Fd file(::open(header.target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != header.device ||
        st.st_ino != header.inode)
        return Recovery::Left;
    std::string now;
    if (!ReadUpTo(file.get(), static_cast<std::size_t>(st.st_size), now))
        return Recovery::Left;
    if (now.size() == header.newSize && Check(now) == header.newCheck)
        return Recovery::WasComplete;
    struct stat keptStat;
    std::string original;
    if (::fstat(kept, &keptStat) != 0 || ::lseek(kept, header.dataStart, SEEK_SET) != header.dataStart ||
        !ReadUpTo(kept, static_cast<std::size_t>(keptStat.st_size - header.dataStart), original))
        return Recovery::Left;
    if (!LooksInterrupted(now, original, header.newSize))
        return Recovery::Left;
    return OverwriteAndSync(file.get(), original) ? Recovery::Restored : Recovery::Left;
}

std::string StateDirectory()
{
    for (const std::string& candidate : StateDirectories())
        if (MakeDirectories(candidate) && IsOwnDirectory(candidate))
            return candidate;
    return "";
}

}  // namespace

std::vector<std::string> StateDirectories()
{
    std::vector<std::string> candidates;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        candidates.push_back(std::string(state) + "/wandlo");
    else if (const std::string home = HomeDirectory(); !home.empty())
        candidates.push_back(home + "/.local/state/wandlo");
    candidates.push_back("/var/tmp/wandlo-" + std::to_string(::geteuid()));
    return candidates;
}

KeptOriginal::KeptOriginal(const std::string& path, const std::string& target, const struct stat& st,
                           std::string_view original, std::string_view replacement)
{
    const std::string directory = StateDirectory();
    directory_.reset(directory.empty() ? -1 : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_.get() < 0)
        throw CannotCreate(path, errno);
    Fd kept(CreateTemporaryIn(directory_.get(), name_));
    if (kept.get() < 0)
        throw CannotCreate(path, errno);
    const std::string header = HeaderText(target, st, replacement);
    path_ = directory + "/" + name_;
    dataStart_ = static_cast<off_t>(header.size());
    if (!WriteAll(kept.get(), header) || !WriteAll(kept.get(), original) ||
        ActiveFileCalls().fdatasync(kept.get()) != 0 || ::fsync(directory_.get()) != 0) {
        const int cause = errno;
        ::unlinkat(directory_.get(), name_.c_str(), 0);
        throw CannotCreate(path, cause);
    }
}

void KeptOriginal::Discard() { ::unlinkat(directory_.get(), name_.c_str(), 0); }

namespace {

// Calls `visit` with each kept copy and its header, newest first within
// each state directory.
void VisitKeptCopies(const std::function<void(const Header& header, const std::string& copy)>& visit)
{
    for (const std::string& directory : StateDirectories()) {
        for (const KeptFile& file : KeptFiles(directory)) {
            const std::string copy = directory + "/" + file.name;
            Fd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            Header header;
            if (fd.get() >= 0 && ReadHeader(fd.get(), header))
                visit(header, copy);
        }
    }
}

}  // namespace

std::vector<InterruptedWrite> FindInterruptedWrites()
{
    std::vector<InterruptedWrite> found;
    VisitKeptCopies([&](const Header& header, const std::string& copy) { found.push_back({header.target, copy}); });
    return found;
}

bool HasInterruptedWrite(dev_t device, ino_t inode)
{
    bool found = false;
    VisitKeptCopies([&](const Header& header, const std::string&) {
        found = found || (header.device == device && header.inode == inode);
    });
    return found;
}

std::vector<RecoveredWrite> RecoverInterruptedWrites()
{
    std::vector<RecoveredWrite> done;
    for (InterruptedWrite& write : FindInterruptedWrites()) {
        Fd fd(::open(write.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        Header header;
        if (fd.get() < 0 || !ReadHeader(fd.get(), header))
            continue;
        const Recovery outcome = Recover(fd.get(), header);
        if (outcome != Recovery::Left)
            ::unlink(write.copy.c_str());
        done.push_back({std::move(write), outcome});
    }
    return done;
}

}  // namespace wandlo
