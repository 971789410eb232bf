// Kept originals as files of the state directory, in the form of
// KeptCopyFormat.h; each held locked (flock) by the process that writes
// its file in place.
#include "engine/files/KeptOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/files/KeptCopyFormat.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/FileIdentity.h"
#include "engine/platform/PosixFile.h"
#include "engine/base/Records.h"
#include "engine/files/OwnDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <limits.h>
#include <limits>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace wandlo {
namespace {

using namespace keptcopy;

constexpr std::size_t kHashPiece = 1 << 20;

// The header, read from the copy's start.
bool ReadHeader(int fd, Header& header)
{
    std::string start;
    return ReadUpTo(fd, 200 + PATH_MAX, start) && ParseHeader(start, header);
}

// A copy found in a state directory, open, locked against every other
// process that looks at it, and with its header read.
struct KeptCopy {
    int directory = -1;
    std::string name;
    std::string path;
    Fd fd;
    Header header;
    bool headerCutShort = false;  // no header, nor a target: never proven
    struct timespec made {};
};

// Whether the copy holds all of the original's bytes, as its proof says;
// `bytes`, when given, gets what was read and checked.
bool ProofHolds(const KeptCopy& copy, ProvenBytes* bytes = nullptr)
{
    const Header& h = copy.header;
    struct stat st;
    if (::fstat(copy.fd.get(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size - h.dataStart) != h.originalSize ||
        ::lseek(copy.fd.get(), h.checksStart, SEEK_SET) != h.checksStart)
        return false;
    ContentHasher hash;
    std::string piece;
    do {
        if (!ReadUpTo(copy.fd.get(), kHashPiece, piece))
            return false;
        hash.Add(piece);
        if (bytes)
            bytes->read += piece;
    } while (!piece.empty());
    const std::uint64_t checked = static_cast<std::uint64_t>(st.st_size - h.checksStart);
    return hash.Size() == checked && hash.Value() == h.originalCheck && (!bytes || ParseBlockChecks(h, *bytes));
}

enum class CopyState {
    Unstarted,  // no proof yet: the file was never touched
    Complete,   // the proof holds
    Doubtful,   // an older form, or a proof the bytes no longer match
};

CopyState StateOf(const KeptCopy& copy)
{
    if (copy.headerCutShort || (copy.header.form != Form::Unchecked && !copy.header.proven))
        return CopyState::Unstarted;
    return copy.header.form == Form::Blocks && ProofHolds(copy) ? CopyState::Complete : CopyState::Doubtful;
}

bool ReadOriginal(const KeptCopy& copy, std::string& original)
{
    struct stat st;
    return ::fstat(copy.fd.get(), &st) == 0 && st.st_size >= copy.header.dataStart &&
           ::lseek(copy.fd.get(), copy.header.dataStart, SEEK_SET) == copy.header.dataStart &&
           ReadUpTo(copy.fd.get(), static_cast<std::size_t>(st.st_size - copy.header.dataStart), original);
}

// Whether the copy's header was cut short before its proof, as
// IsCutShortHeader tells.
bool HeaderCutShort(int fd)
{
    std::string start;
    return ::lseek(fd, 0, SEEK_SET) == 0 && ReadUpTo(fd, 200, start) && IsCutShortHeader(start);
}

std::string CopyProblem(const std::string& path, std::string_view what)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8("Datei "), path, cp.FromUtf8(what)).what();
}

// Why the copy `name` cannot be opened, errno telling what failed; "" for
// one that is gone.
std::string CannotOpenCopy(int directory, const std::string& name, const std::string& path)
{
    const int cause = errno;
    struct stat st;
    if (cause == ENOENT)
        return "";
    if (cause == ELOOP && ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return CopyProblem(path, " ist eine symbolische Verknüpfung");
    return CannotOpen(path, cause).what();
}

// Opens and locks `copy.name` when it is a copy to trust that no other
// process holds; `problem` set when it is not to be trusted. A copy whose
// header line was cut short opens too, marked as such.
bool OpenCopy(int directory, const std::string& path, KeptCopy& copy, std::string& problem)
{
    copy.fd.reset(::openat(directory, copy.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (copy.fd.get() < 0 || ::fstat(copy.fd.get(), &st) != 0) {
        problem = CannotOpenCopy(directory, copy.name, path);
        return false;
    }
    if (!(problem = OwnFileProblem(path, st)).empty())
        return false;
    copy.made = st.st_mtim;
    if (::flock(copy.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;  // a write still under way
    if (ReadHeader(copy.fd.get(), copy.header))
        return true;
    copy.headerCutShort = HeaderCutShort(copy.fd.get());
    if (!copy.headerCutShort)
        problem = CopyProblem(path, " ist keine Kopie eines Originals, die zu lesen ist");
    return copy.headerCutShort;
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

// The target's name within its directory.
std::string NameIn(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Opens the file the header names for writing, only when it is still that
// file and a regular one: checked through a descriptor that opens nothing
// (no device, no pipe), reached without following any link.
int OpenTarget(const Header& header)
{
    const Fd directory(OpenDirectoryWithoutLinks(DirectoryOf(header.target)));
    const std::string name = NameIn(header.target);
    const Fd probe(directory.get() < 0 ? -1 : ::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen, opened;
    if (probe.get() < 0 || ::fstat(probe.get(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return -1;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Through /proc the very file checked is opened, whatever its name
    // leads to meanwhile; without /proc by its name again, checked after.
    Fd file(::open(("/proc/self/fd/" + std::to_string(probe.get())).c_str(), kFlags & ~O_NOFOLLOW));
    if (file.get() < 0 && errno == ENOENT)
        file.reset(::openat(directory.get(), name.c_str(), kFlags));
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino || !IsSameFile(header, IdentityOf(file.get(), opened)))
        return -1;
    return file.release();
}

// Puts the original back only onto the file the header names, which must
// still be that file, and only where it holds what the write in place left.
Recovery Recover(const KeptCopy& copy)
{
    const Header& header = copy.header;
    if (copy.headerCutShort || (header.form != Form::Unchecked && !header.proven))
        return Recovery::NotStarted;
    const Fd file(OpenTarget(header));
    struct stat st;
    std::string now;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 ||
        !ReadUpTo(file.get(), static_cast<std::size_t>(st.st_size), now))
        return Recovery::Left;
    ProvenBytes proven;
    const bool complete = header.form == Form::Blocks && ProofHolds(copy, &proven);
    std::string unproven;
    if (!complete && !ReadOriginal(copy, unproven))
        return Recovery::Left;
    if (IsNewContent(header, now, complete ? &proven : nullptr))
        return Recovery::WasComplete;
    if (now == (complete ? proven.original : std::string_view(unproven)))
        return Recovery::NotStarted;
    if (!complete)
        return Recovery::Unproven;
    if (!LooksInterrupted(now, proven, header.newSize))
        return Recovery::Changed;
    return OverwriteAndSync(file.get(), proven.original) ? Recovery::Restored : Recovery::Left;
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

// Until it is locked, another run may take a new copy for one whose header
// was cut short and drop it; one that is gone is no durable copy. False
// with errno set when it went.
bool IsStillThere(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_nlink == 0)
        errno = ESTALE;
    return st.st_nlink != 0;
}

Failure CannotCreateBecause(const std::string& path, const std::string& problem)
{
    return Failure(CannotCreate(path).what() + std::string(": ") + problem);
}

}  // namespace

FileIdentity IdentityOf(int fd, const struct stat& st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    struct statx born {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0)
        identity.birth = static_cast<std::int64_t>(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec;
    unsigned int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        identity.generation = generation;
    return identity;
}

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

struct KeptOriginal::Held {
    Fd directory;
    Fd kept;
};

KeptOriginal::KeptOriginal(const std::string& path, const std::string& target, const FileIdentity& identity,
                           std::string_view original, std::string_view replacement)
    : held_(std::make_unique<Held>())
{
    const CopyTexts texts = CopyTextsFor(target, identity, original, replacement);
    std::string directory, problem;
    Fd& folder = held_->directory;
    Fd& kept = held_->kept;
    folder.reset(OpenStateDirectory(directory, problem));
    if (folder.get() < 0)
        throw CannotCreateBecause(path, problem);
    kept.reset(CreateTemporaryIn(folder.get(), name_));
    if (kept.get() < 0)
        throw CannotCreate(path, errno);
    path_ = directory + "/" + name_;
    dataStart_ = static_cast<std::int64_t>(texts.start.size());
    const FileCalls& calls = ActiveFileCalls();
    if (::flock(kept.get(), LOCK_EX) != 0 || !IsStillThere(kept.get()) || !WriteAll(kept.get(), texts.start) ||
        !WriteAll(kept.get(), original) || calls.fdatasync(kept.get()) != 0 ||
        ::lseek(kept.get(), texts.proofStart, SEEK_SET) != texts.proofStart || !WriteAll(kept.get(), texts.proof) ||
        calls.fdatasync(kept.get()) != 0 || ::fsync(folder.get()) != 0) {
        const int cause = errno;
        ::unlinkat(folder.get(), name_.c_str(), 0);
        throw CannotCreate(path, cause);
    }
}

KeptOriginal::~KeptOriginal() = default;

void KeptOriginal::Discard()
{
    ::unlinkat(held_->directory.get(), name_.c_str(), 0);
    held_->kept.reset(-1);
}

std::optional<std::int64_t> ProvenOriginalStart(const std::string& path)
{
    KeptCopy copy;
    copy.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (copy.fd.get() < 0 || ::fstat(copy.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadHeader(copy.fd.get(), copy.header) || copy.header.form != Form::Blocks || !copy.header.proven ||
        !ProofHolds(copy))
        return std::nullopt;
    return copy.header.dataStart;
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

bool HasInterruptedWrite(int fd, const struct stat& st)
{
    // Its time of birth and generation are asked for only once a copy turns up.
    std::optional<FileIdentity> identity;
    bool found = false;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (copy.headerCutShort)
            return;
        if (!identity)
            identity = IdentityOf(fd, st);
        if (!IsSameFile(copy.header, *identity))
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
        if (outcome == Recovery::Restored || outcome == Recovery::WasComplete || outcome == Recovery::NotStarted)
            Drop(copy);
        done.push_back({{copy.header.target, copy.path, outcome != Recovery::Unproven}, outcome});
    });
    return done;
}

}  // namespace wandlo
