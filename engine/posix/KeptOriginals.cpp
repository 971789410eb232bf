// Kept originals as files of the state directory. Each holds a header line
// "wandlo-keep3 DEVICE INODE BIRTH GENERATION TARGET-LENGTH NEW-SIZE
// NEW-CHECK BLOCK ORIGINAL-SIZE CHECK", the target's path and a line
// break, a check of each BLOCK bytes of the new content and a line break,
// then the original bytes. BIRTH (nanoseconds) and GENERATION stand as a
// dash where the file system has none. The original's size and the check
// of all that follows the path stand as dashes until those bytes are
// synced and are then written over them, so a copy cut short by a kill or
// a crash never proves complete, and a copy without a proof was made for a
// file that was never touched. Copies of the older "wandlo-keep" and
// "wandlo-keep2" forms have no block checks to tell an interrupted write
// from a later change, and a proof the bytes no longer match proves
// nothing: none of them is ever written over a file.
#include "engine/files/KeptOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace wandlo {
namespace {

constexpr std::string_view kMagic = "wandlo-keep3 ";
constexpr std::string_view kSecondMagic = "wandlo-keep2 ";
constexpr std::string_view kOldMagic = "wandlo-keep ";
constexpr std::size_t kProofSize = 20 + 1 + 16;  // "SIZE CHECK", fixed width
constexpr std::size_t kCheckSize = 16;           // one block's check, in hex
constexpr std::size_t kHashPiece = 1 << 20;
// A write killed in place stops at a page as a rule, so that the block it
// was in, the only one no check covers, is mostly new or old as a whole.
constexpr std::size_t kBlock = 4096;

// The check of the older form's new bytes.
std::uint64_t OldCheck(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

enum class Form {
    Unchecked,    // "wandlo-keep": no proof
    WholeChecks,  // "wandlo-keep2": a proof, but no block checks
    Blocks,       // "wandlo-keep3"
};

struct Header {
    Form form = Form::Blocks;
    bool proven = false;  // the proof was written
    FileIdentity identity;
    std::uint64_t newSize = 0;
    std::uint64_t newCheck = 0;
    std::uint64_t originalSize = 0;
    std::uint64_t originalCheck = 0;
    std::string target;
    off_t checksStart = 0;  // where the block checks start (Blocks only)
    off_t dataStart = 0;
};

std::size_t BlocksOf(std::uint64_t size) { return static_cast<std::size_t>((size + kBlock - 1) / kBlock); }

// A birth time or generation as the header holds it: a dash for none.
std::string FieldOf(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// The checks of each block of `bytes`, then a line break.
std::string BlockChecks(std::string_view bytes)
{
    std::string checks;
    checks.reserve(BlocksOf(bytes.size()) * kCheckSize + 1);
    char check[kCheckSize + 1];
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::snprintf(check, sizeof check, "%016" PRIx64, ContentHash(bytes.substr(at, kBlock)));
        checks.append(check, kCheckSize);
    }
    return checks + "\n";
}

std::string HeaderText(const std::string& target, const FileIdentity& id, std::string_view replacement,
                       off_t& proofStart)
{
    char line[200];
    const std::optional<std::int64_t> generation =
        id.generation ? std::optional<std::int64_t>(*id.generation) : std::nullopt;
    const int used = std::snprintf(line, sizeof line, "%s%ju %ju %s %s %zu %zu %016" PRIx64 " %zu ", kMagic.data(),
                                   static_cast<std::uintmax_t>(id.device), static_cast<std::uintmax_t>(id.inode),
                                   FieldOf(id.birth).c_str(), FieldOf(generation).c_str(), target.size(),
                                   replacement.size(), ContentHash(replacement), kBlock);
    proofStart = used;
    return std::string(line, static_cast<std::size_t>(used)) + std::string(20, '-') + " " + std::string(16, '-') +
           "\n" + target + "\n";
}

std::string ProofText(std::size_t originalSize, std::uint64_t check)
{
    char proof[kProofSize + 1];
    std::snprintf(proof, sizeof proof, "%020zu %016" PRIx64, originalSize, check);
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

// A birth time or generation field: a number, or a dash for none.
template <typename Number>
bool ReadOptional(const char* field, std::optional<Number>& value)
{
    if (std::strcmp(field, "-") == 0)
        return true;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(field, &end, 10);
    if (errno != 0 || end == field || *end != '\0' || number < std::numeric_limits<Number>::min() ||
        static_cast<unsigned long long>(number) > static_cast<unsigned long long>(std::numeric_limits<Number>::max()))
        return false;
    value = static_cast<Number>(number);
    return true;
}

// The header of the form with block checks, or of the one before it.
bool ReadProvedHeader(const std::string& start, Header& header, std::uintmax_t& device, std::uintmax_t& inode,
                      std::uintmax_t& newSize, std::uint64_t& check)
{
    std::size_t length = 0, block = 0;
    int used = 0;
    char birth[24] = {}, generation[24] = {};
    if (header.form == Form::Blocks) {
        if (std::sscanf(start.c_str(), "wandlo-keep3 %ju %ju %23s %23s %zu %ju %16" SCNx64 " %zu %n", &device,
                        &inode, birth, generation, &length, &newSize, &check, &block, &used) != 8 ||
            block != kBlock || !ReadOptional(birth, header.identity.birth) ||
            !ReadOptional(generation, header.identity.generation))
            return false;
    } else if (std::sscanf(start.c_str(), "wandlo-keep2 %ju %ju %zu %ju %16" SCNx64 " %n", &device, &inode, &length,
                           &newSize, &check, &used) != 5) {
        return false;
    }
    const std::size_t proof = static_cast<std::size_t>(used);
    if (used == 0 || start.size() < proof + kProofSize + 1 || start[proof + kProofSize] != '\n' ||
        !ReadTarget(start, proof + kProofSize + 1, length, header))
        return false;
    header.proven = ReadProof(std::string_view(start).substr(proof, kProofSize), header);
    if (header.form == Form::Blocks) {
        header.checksStart = header.dataStart;
        header.dataStart += static_cast<off_t>(BlocksOf(newSize) * kCheckSize + 1);
    }
    return true;
}

bool ReadHeader(int fd, Header& header)
{
    std::string start;
    if (!ReadUpTo(fd, 200 + PATH_MAX, start))
        return false;
    std::uintmax_t device = 0, inode = 0, newSize = 0;
    std::uint64_t check = 0;
    if (start.compare(0, kMagic.size(), kMagic) == 0 || start.compare(0, kSecondMagic.size(), kSecondMagic) == 0) {
        header.form = start.compare(0, kMagic.size(), kMagic) == 0 ? Form::Blocks : Form::WholeChecks;
        if (!ReadProvedHeader(start, header, device, inode, newSize, check))
            return false;
    } else if (start.compare(0, kOldMagic.size(), kOldMagic) == 0) {
        std::size_t length = 0;
        int used = 0;
        if (std::sscanf(start.c_str(), "wandlo-keep %ju %ju %zu %ju %" SCNx64 "\n%n", &device, &inode, &length,
                        &newSize, &check, &used) != 5 ||
            used == 0 || !ReadTarget(start, static_cast<std::size_t>(used), length, header))
            return false;
        header.form = Form::Unchecked;
    } else {
        return false;
    }
    header.identity.device = static_cast<dev_t>(device);
    header.identity.inode = static_cast<ino_t>(inode);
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
    bool headerCutShort = false;  // no header, nor a target: never proven
    struct timespec made {};
};

// What a copy of the form with block checks holds past its path: the
// checks of the new bytes' blocks and the original's bytes, as read once.
struct ProvenBytes {
    std::string read;
    std::vector<std::uint64_t> blocks;
    std::string_view original;
};

bool ParseBlockChecks(const Header& h, ProvenBytes& bytes)
{
    const std::size_t count = BlocksOf(h.newSize);
    if (bytes.read.size() < count * kCheckSize + 1 || bytes.read[count * kCheckSize] != '\n')
        return false;
    bytes.blocks.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!ParseNumber(std::string_view(bytes.read).substr(i * kCheckSize, kCheckSize), bytes.blocks[i], 16))
            return false;
    bytes.original = std::string_view(bytes.read).substr(count * kCheckSize + 1);
    return true;
}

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

// Whether the copy's header was cut short, by a kill while it was written,
// before its proof: its header line is incomplete, or still has dashes for
// its proof. The proof is written only after all else, and the file is
// touched only after the proof, so this file was never touched.
bool HeaderCutShort(int fd)
{
    std::string start;
    if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadUpTo(fd, 200, start))
        return false;
    const std::size_t end = start.find('\n');
    if (end == std::string::npos)
        return start.size() <= kMagic.size() ? kMagic.compare(0, start.size(), start) == 0
                                             : start.compare(0, kMagic.size(), kMagic) == 0;
    const std::string noProof = std::string(20, '-') + " " + std::string(16, '-');
    return start.compare(0, kMagic.size(), kMagic) == 0 && end >= kMagic.size() + noProof.size() &&
           start.compare(end - noProof.size(), noProof.size(), noProof) == 0;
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

// Whether the file named by `h` is `now`, the file found at its path:
// its device and inode, and its birth time and generation wherever the
// copy has them. Where the file system has neither, a later file with the
// same inode number passes here, but its bytes are no interrupted write.
bool IsSameFile(const Header& h, const FileIdentity& now)
{
    return now.device == h.identity.device && now.inode == h.identity.inode &&
           (!h.identity.birth || h.identity.birth == now.birth) &&
           (!h.identity.generation || h.identity.generation == now.generation);
}

// How far from the start `now` holds the new bytes, block by block.
std::size_t NewBytesReach(std::string_view now, std::uint64_t newSize, const std::vector<std::uint64_t>& blocks)
{
    std::size_t reach = 0;
    for (const std::uint64_t block : blocks) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, newSize - reach));
        if (reach + length > now.size() || ContentHash(now.substr(reach, length)) != block)
            break;
        reach += length;
    }
    return reach;
}

bool IsNewContent(const Header& h, std::string_view now, const ProvenBytes* proven)
{
    return now.size() == h.newSize && (h.form == Form::Unchecked ? OldCheck(now) : ContentHash(now)) == h.newCheck &&
           (!proven || NewBytesReach(now, h.newSize, proven->blocks) == now.size());
}

// Whether the block of `now` at `at` is the new bytes' block there (their
// last, shorter one may be followed by the original's bytes, before the cut
// to length) or the original's bytes there.
bool IsNewOrOldBlock(std::string_view now, std::size_t at, const ProvenBytes& proven, std::uint64_t newSize)
{
    const std::string_view piece = now.substr(at, kBlock);
    const std::string_view original = proven.original;
    if (at < original.size() && original.substr(at, kBlock) == piece)
        return true;
    if (at >= newSize)
        return false;
    const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, newSize - at));
    return piece.size() >= fresh && ContentHash(piece.substr(0, fresh)) == proven.blocks[at / kBlock] &&
           (piece.size() == fresh || original.substr(std::min(original.size(), at + fresh), piece.size() - fresh) ==
                                         piece.substr(fresh));
}

// An overwrite in place writes the new bytes from the start and cuts the
// file to their length last, so until it is done the file is at least as
// long as the original and at most as long as the longer of the two. A
// kill cuts a write between pages, a crash may lose any of them: every
// block is then the new bytes' or the original's. A file that is not so
// holds bytes of someone else's (an edit, an append, within a block too),
// and its original must not be put over that change. A write cut within a
// block (a full disk of small blocks) is left so as well, which is safe.
// A file longer than both fails at its last block, which is neither the
// new bytes' nor the original's; a shorter one can pass block by block (a
// page of either), so its size is looked at first.
bool LooksInterrupted(std::string_view now, const ProvenBytes& proven, std::uint64_t newSize)
{
    if (now.size() < proven.original.size())
        return false;
    for (std::size_t at = 0; at < now.size(); at += kBlock)
        if (!IsNewOrOldBlock(now, at, proven, newSize))
            return false;
    return true;
}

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
    // All that is written is ready before the copy exists, so that a kill
    // leaves at most a copy cut short, never one the header is missing from.
    off_t proofStart = 0;
    const std::string header = HeaderText(target, identity, replacement, proofStart);
    const std::string checks = BlockChecks(replacement);
    ContentHasher check;
    check.Add(checks);
    check.Add(original);
    const std::string proof = ProofText(original.size(), check.Value());
    std::string directory, problem;
    held_->directory.reset(OpenStateDirectory(directory, problem));
    if (held_->directory.get() < 0)
        throw CannotCreateBecause(path, problem);
    held_->kept.reset(CreateTemporaryIn(held_->directory.get(), name_));
    if (held_->kept.get() < 0)
        throw CannotCreate(path, errno);
    path_ = directory + "/" + name_;
    dataStart_ = static_cast<std::int64_t>(header.size() + checks.size());
    const FileCalls& calls = ActiveFileCalls();
    if (::flock(held_->kept.get(), LOCK_EX) != 0 || !IsStillThere(held_->kept.get()) || !WriteAll(held_->kept.get(), header + checks) ||
        !WriteAll(held_->kept.get(), original) || calls.fdatasync(held_->kept.get()) != 0 ||
        ::lseek(held_->kept.get(), proofStart, SEEK_SET) != proofStart || !WriteAll(held_->kept.get(), proof) ||
        calls.fdatasync(held_->kept.get()) != 0 || ::fsync(held_->directory.get()) != 0) {
        const int cause = errno;
        ::unlinkat(held_->directory.get(), name_.c_str(), 0);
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

bool HasInterruptedWrite(const FileIdentity& identity)
{
    bool found = false;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (copy.headerCutShort || !IsSameFile(copy.header, identity))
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
