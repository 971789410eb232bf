// Kept originals as files of the state directory. Each holds a header line
// "wandlo-keep2 DEVICE INODE TARGET-LENGTH NEW-SIZE NEW-CHECK ORIGINAL-SIZE
// ORIGINAL-CHECK", the target's path and a line break, then the original
// bytes. The original's size and check stand as dashes until the bytes are
// synced and are then written over them, so a copy cut short by a kill or
// a crash never proves complete, and a copy without a proof was made for
// a file that was never touched. Copies of the older "wandlo-keep" form
// have no proof, and a proof the bytes no longer match proves nothing:
// neither is ever written over a file.
#include "engine/KeptOriginals.h"

#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"
#include "engine/JournalManifest.h"
#include "engine/OwnDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace wandlo {
namespace {

constexpr std::string_view kMagic = "wandlo-keep2 ";
constexpr std::string_view kOldMagic = "wandlo-keep ";
constexpr std::size_t kProofSize = 20 + 1 + 16;  // "SIZE CHECK", fixed width
constexpr std::size_t kHashPiece = 1 << 20;

// The check of the older form's new bytes.
std::uint64_t OldCheck(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Header {
    bool old = false;     // the older form, without a proof
    bool proven = false;  // the proof was written
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t newSize = 0;
    std::uint64_t newCheck = 0;
    std::uint64_t originalSize = 0;
    std::uint64_t originalCheck = 0;
    std::string target;
    off_t dataStart = 0;
};

std::string HeaderText(const std::string& target, const struct stat& st, std::string_view replacement,
                       off_t& proofStart)
{
    char line[160];
    const int used = std::snprintf(line, sizeof line, "%s%ju %ju %zu %zu %016" PRIx64 " ", kMagic.data(),
                                   static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                                   target.size(), replacement.size(), ContentHash(replacement));
    proofStart = used;
    return std::string(line, static_cast<std::size_t>(used)) + std::string(20, '-') + " " + std::string(16, '-') +
           "\n" + target + "\n";
}

std::string ProofText(std::string_view original)
{
    char proof[kProofSize + 1];
    std::snprintf(proof, sizeof proof, "%020zu %016" PRIx64, original.size(), ContentHash(original));
    return std::string(proof, kProofSize);
}

bool ReadTarget(const std::string& start, std::size_t from, std::size_t length, Header& header)
{
    if (start.size() < from + length + 1 || start[from + length] != '\n')
        return false;
    header.target = start.substr(from, length);
    header.dataStart = static_cast<off_t>(from + length + 1);
    return true;
}

bool ReadProof(std::string_view proof, Header& header)
{
    return proof[20] == ' ' && ParseNumber(proof.substr(0, 20), header.originalSize) &&
           ParseNumber(proof.substr(21, 16), header.originalCheck, 16);
}

bool ReadHeader(int fd, Header& header)
{
    std::string start;
    if (!ReadUpTo(fd, 200 + PATH_MAX, start))
        return false;
    std::uintmax_t device = 0, inode = 0, newSize = 0;
    std::size_t length = 0;
    std::uint64_t check = 0;
    int used = 0;
    if (start.compare(0, kMagic.size(), kMagic) == 0) {
        if (std::sscanf(start.c_str(), "wandlo-keep2 %ju %ju %zu %ju %16" SCNx64 " %n", &device, &inode, &length,
                        &newSize, &check, &used) != 5 ||
            used == 0 || start.size() < static_cast<std::size_t>(used) + kProofSize + 1 ||
            start[static_cast<std::size_t>(used) + kProofSize] != '\n' ||
            !ReadTarget(start, static_cast<std::size_t>(used) + kProofSize + 1, length, header))
            return false;
        header.proven = ReadProof(std::string_view(start).substr(static_cast<std::size_t>(used), kProofSize), header);
    } else if (start.compare(0, kOldMagic.size(), kOldMagic) == 0) {
        if (std::sscanf(start.c_str(), "wandlo-keep %ju %ju %zu %ju %" SCNx64 "\n%n", &device, &inode, &length,
                        &newSize, &check, &used) != 5 ||
            used == 0 || !ReadTarget(start, static_cast<std::size_t>(used), length, header))
            return false;
        header.old = true;
    } else {
        return false;
    }
    header.device = static_cast<dev_t>(device);
    header.inode = static_cast<ino_t>(inode);
    header.newSize = newSize;
    header.newCheck = check;
    return true;
}

// A copy found in a state directory, open, locked against every other
// process that looks at it, and with its header read.
struct KeptCopy {
    int directory = -1;
    std::string name;
    std::string path;
    Fd fd;
    Header header;
    struct timespec made {};
};

// Whether the copy holds all of the original's bytes, as its proof says.
bool ProofHolds(const KeptCopy& copy)
{
    const Header& h = copy.header;
    struct stat st;
    if (::fstat(copy.fd.get(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size - h.dataStart) != h.originalSize ||
        ::lseek(copy.fd.get(), h.dataStart, SEEK_SET) != h.dataStart)
        return false;
    ContentHasher hash;
    std::string piece;
    do {
        if (!ReadUpTo(copy.fd.get(), kHashPiece, piece))
            return false;
        hash.Add(piece);
    } while (!piece.empty());
    return hash.Size() == h.originalSize && hash.Value() == h.originalCheck;
}

enum class CopyState {
    Unstarted,  // no proof yet: the file was never touched
    Complete,   // the proof holds
    Doubtful,   // the older form, or a proof the bytes no longer match
};

CopyState StateOf(const KeptCopy& copy)
{
    if (!copy.header.old && !copy.header.proven)
        return CopyState::Unstarted;
    return !copy.header.old && ProofHolds(copy) ? CopyState::Complete : CopyState::Doubtful;
}

bool ReadOriginal(const KeptCopy& copy, std::string& original)
{
    struct stat st;
    return ::fstat(copy.fd.get(), &st) == 0 && st.st_size >= copy.header.dataStart &&
           ::lseek(copy.fd.get(), copy.header.dataStart, SEEK_SET) == copy.header.dataStart &&
           ReadUpTo(copy.fd.get(), static_cast<std::size_t>(st.st_size - copy.header.dataStart), original);
}

bool IsNewContent(const Header& h, std::string_view now)
{
    return now.size() == h.newSize && (h.old ? OldCheck(now) : ContentHash(now)) == h.newCheck;
}

// Opens and locks `copy.name` when it is a copy to trust that no other
// process holds; `problem` set when it is not to be trusted.
bool OpenCopy(int directory, const std::string& path, KeptCopy& copy, std::string& problem)
{
    copy.fd.reset(::openat(directory, copy.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (copy.fd.get() < 0 || ::fstat(copy.fd.get(), &st) != 0)
        return false;
    if (!(problem = OwnFileProblem(path, st)).empty())
        return false;
    copy.made = st.st_mtim;
    return ::flock(copy.fd.get(), LOCK_EX | LOCK_NB) == 0 && ReadHeader(copy.fd.get(), copy.header);
}

// The copies of one state directory that no process holds, newest first.
// `problems` gets whatever is refused.
std::vector<std::unique_ptr<KeptCopy>> KeptCopies(int directory, const std::string& path,
                                                  std::vector<std::string>& problems)
{
    std::vector<std::unique_ptr<KeptCopy>> copies;
    const int listed = ::dup(directory);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return copies;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        auto copy = std::make_unique<KeptCopy>();
        copy->directory = directory;
        copy->name = entry->d_name;
        copy->path = path + "/" + copy->name;
        std::string problem;
        if (OpenCopy(directory, copy->path, *copy, problem))
            copies.push_back(std::move(copy));
        else if (!problem.empty())
            problems.push_back(problem);
    }
    ::closedir(dir);
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        if (a->made.tv_sec != b->made.tv_sec)
            return a->made.tv_sec > b->made.tv_sec;
        return a->made.tv_nsec != b->made.tv_nsec ? a->made.tv_nsec > b->made.tv_nsec : a->name > b->name;
    });
    return copies;
}

// Whether the directory may hold a copy, at a glance: every file that is
// written looks, and a state directory mostly holds none.
bool MayHoldCopies(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return errno != ENOENT;
    bool found = false;
    for (const dirent* entry = ::readdir(dir); entry && !found; entry = ::readdir(dir))
        found = IsTemporaryName(entry->d_name);
    ::closedir(dir);
    return found;
}

// Calls `visit` with each copy of each state directory that may be used,
// as KeptCopies finds them; `problems`, when given, gets what is refused.
void VisitKeptCopies(const std::function<void(KeptCopy& copy)>& visit, std::vector<std::string>* problems = nullptr)
{
    std::vector<std::string> refused;
    for (const std::string& path : StateDirectories()) {
        if (!problems && !MayHoldCopies(path))
            continue;
        std::string problem;
        const Fd directory(OpenOwnDirectory(path, 1, false, problem));
        if (!problem.empty())
            refused.push_back(problem);
        if (directory.get() >= 0)
            for (const auto& copy : KeptCopies(directory.get(), path, refused))
                visit(*copy);
    }
    if (problems)
        *problems = std::move(refused);
}

void Drop(const KeptCopy& copy) { ::unlinkat(copy.directory, copy.name.c_str(), 0); }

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

// Puts the original back only onto the file the header names, which must
// still be that device and inode.
Recovery Recover(const KeptCopy& copy)
{
    const Header& header = copy.header;
    const CopyState state = StateOf(copy);
    if (state == CopyState::Unstarted)
        return Recovery::NotStarted;
    Fd file(::open(header.target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != header.device ||
        st.st_ino != header.inode)
        return Recovery::Left;
    std::string now;
    std::string original;
    if (!ReadUpTo(file.get(), static_cast<std::size_t>(st.st_size), now) || !ReadOriginal(copy, original))
        return Recovery::Left;
    if (IsNewContent(header, now))
        return Recovery::WasComplete;
    if (now == original)
        return Recovery::NotStarted;
    if (state == CopyState::Doubtful)
        return Recovery::Unproven;
    if (!LooksInterrupted(now, original, header.newSize))
        return Recovery::Left;
    return OverwriteAndSync(file.get(), original) ? Recovery::Restored : Recovery::Left;
}

// The first state directory that can be used, made when missing; -1 with
// `problem` naming why none can.
int OpenStateDirectory(std::string& path, std::string& problem)
{
    std::string first;
    for (const std::string& candidate : StateDirectories()) {
        const int fd = OpenOwnDirectory(candidate, 1, true, problem);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (first.empty())
            first = problem;
    }
    problem = first;
    return -1;
}

Failure CannotKeep(const std::string& path, const std::string& problem)
{
    return Failure(CannotCreate(path).what() + std::string(": ") + problem);
}

}  // namespace

std::vector<std::string> StateDirectories()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return {std::string(state) + "/wandlo"};
    std::vector<std::string> candidates;
    if (const std::string home = HomeDirectory(); !home.empty())
        candidates.push_back(home + "/.local/state/wandlo");
    candidates.push_back("/var/tmp/wandlo-" + std::to_string(::geteuid()));
    return candidates;
}

std::vector<std::string> StateDirectoryProblems()
{
    std::vector<std::string> problems;
    VisitKeptCopies([](KeptCopy&) {}, &problems);
    return problems;
}

KeptOriginal::KeptOriginal(const std::string& path, const std::string& target, const struct stat& st,
                           std::string_view original, std::string_view replacement)
{
    std::string directory, problem;
    directory_.reset(OpenStateDirectory(directory, problem));
    if (directory_.get() < 0)
        throw CannotKeep(path, problem);
    kept_.reset(CreateTemporaryIn(directory_.get(), name_));
    if (kept_.get() < 0)
        throw CannotCreate(path, errno);
    off_t proofStart = 0;
    const std::string header = HeaderText(target, st, replacement, proofStart);
    path_ = directory + "/" + name_;
    dataStart_ = static_cast<off_t>(header.size());
    const std::string proof = ProofText(original);
    const FileCalls& calls = ActiveFileCalls();
    if (::flock(kept_.get(), LOCK_EX) != 0 || !WriteAll(kept_.get(), header) || !WriteAll(kept_.get(), original) ||
        calls.fdatasync(kept_.get()) != 0 || ::lseek(kept_.get(), proofStart, SEEK_SET) != proofStart ||
        !WriteAll(kept_.get(), proof) || calls.fdatasync(kept_.get()) != 0 || ::fsync(directory_.get()) != 0) {
        const int cause = errno;
        ::unlinkat(directory_.get(), name_.c_str(), 0);
        throw CannotCreate(path, cause);
    }
}

void KeptOriginal::Discard()
{
    ::unlinkat(directory_.get(), name_.c_str(), 0);
    kept_.reset(-1);
}

std::vector<InterruptedWrite> FindInterruptedWrites()
{
    std::vector<InterruptedWrite> found;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (const CopyState state = StateOf(copy); state != CopyState::Unstarted)
            found.push_back({copy.header.target, copy.path, state == CopyState::Complete});
    });
    return found;
}

std::vector<InterruptedWrite> DropUnstartedWrites()
{
    std::vector<InterruptedWrite> dropped;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (StateOf(copy) == CopyState::Unstarted) {
            Drop(copy);
            dropped.push_back({copy.header.target, copy.path});
        }
    });
    return dropped;
}

bool HasInterruptedWrite(dev_t device, ino_t inode)
{
    bool found = false;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (copy.header.device != device || copy.header.inode != inode)
            return;
        if (StateOf(copy) != CopyState::Unstarted)
            found = true;
        else
            Drop(copy);
    });
    return found;
}

std::vector<RecoveredWrite> RecoverInterruptedWrites()
{
    std::vector<RecoveredWrite> done;
    VisitKeptCopies([&](KeptCopy& copy) {
        const Recovery outcome = Recover(copy);
        if (outcome != Recovery::Left && outcome != Recovery::Unproven)
            Drop(copy);
        done.push_back({{copy.header.target, copy.path, outcome != Recovery::Unproven}, outcome});
    });
    return done;
}

}  // namespace wandlo
