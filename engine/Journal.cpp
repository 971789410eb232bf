// The run journal (POSIX).
//
// A run's manifest is a text file of tab-separated records, one a line,
// paths escaped so that they hold neither tab nor line break:
//   wandlo-runs 1 | time T | project P | undo N (an undo) | store DIR
//   keep I SIZE NEWSIZE NEWHASH FROM KEPT TARGET  (before file I is replaced;
//     the original's bytes are those of KEPT from offset FROM on)
//   ok I (it was)  | drop I (it was not: its original is given up)
//   end TOTAL FILES BYTES
// Only whole lines count, so a manifest cut short by a crash reads as far
// as it got.
#include "engine/Journal.h"

#include "engine/CodePage.h"
#include "engine/DirSearch.h"
#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/FileCalls.h"
#include "engine/KeptOriginals.h"
#include "engine/PosixFile.h"
#include "engine/Substitution.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits.h>
#include <map>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace wandlo {

const char* const kNoProject = "(ohne Projekt)";

namespace {

// Counts the run about to start, so Start prunes the older ones down to 19.
constexpr std::size_t kRunsKept = 20;
constexpr const char* kManifest = "manifest";

// One slot for the whole process, shared by its threads without a lock. Being a local static, it
// is set before its first use whatever the order of initialization.
ReplacementJournal*& ActiveSlot()
{
    static ReplacementJournal* active = nullptr;
    return active;
}

std::string Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

// Doubling the backslash keeps the result unambiguous: a tab becomes a backslash and t, while a
// real backslash followed by t becomes two backslashes and t.
std::string Escape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses Escape. An unknown escape yields the character after the backslash, which also covers
// the doubled backslash; a single backslash at the very end is kept.
std::string Unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Splits at tabs and keeps empty fields, so n tabs give n + 1 fields and an empty line gives one
// empty field. The views point into the line's text, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

bool ParseNumber(std::string_view field, std::uint64_t& value, int base = 10)
{
    // 20 digits are enough for the largest 64-bit number in decimal.
    if (field.empty() || field.size() > 20)
        return false;
    const std::string text(field);
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    // strtoull would skip leading blanks and take a sign, so the first character must be a digit;
    // in base 10 a leading letter fails because the end pointer then stays on it. errno reports
    // overflow.
    return errno == 0 && *end == '\0' && std::isxdigit(static_cast<unsigned char>(text[0]));
}

std::string Hex(std::uint64_t value)
{
    // 16 hex digits and the terminating zero. The fixed width is read back by ParseNumber with
    // base 16.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string SizeText(std::uint64_t bytes)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::string text = buffer;
    // German decimal comma: 1572864 bytes give "1,5 MB".
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

Failure JournalFailure(std::string_view before, const std::string& path, std::string_view after, int cause)
{
    return Failure(Text(before) + path + Text(after), cause);
}

Failure CannotKeep(const std::string& path, int cause)
{
    return JournalFailure("Das Original von ", path, " kann nicht im Journal aufbewahrt werden", cause);
}

// A file to keep: found by `name` in `directory`, it must still be the
// inode `checked` describes. `target` names it in messages.
struct Original {
    // The reference members make this a view for one call; what they refer to must outlive it.
    int directory;
    const std::string& name;
    const struct stat& checked;
    const std::string& target;
};

bool IsInode(const struct stat& st, const struct stat& checked)
{
    // Inode numbers are unique only within one file system, so the device has to match too.
    return st.st_dev == checked.st_dev && st.st_ino == checked.st_ino;
}

// Links the original to `to` and makes sure the link names the inode that
// was checked: false when the system will not link them (another mount, no
// links allowed), a failure when the file changed in between.
bool LinkChecked(const Original& from, const std::string& to)
{
    // Linking comes first and checking second: a check of the name beforehand could be outdated by
    // the time of the link. With flags 0 a symbolic link is not followed. An existing `to` also
    // ends in false.
    if (::linkat(from.directory, from.name.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    struct stat st;
    // The new link is removed again when it names another inode, so that no foreign content stays
    // in the journal as the original.
    if (::lstat(to.c_str(), &st) != 0 || !IsInode(st, from.checked)) {
        ::unlink(to.c_str());
        throw CannotKeep(from.target, 0);
    }
    return true;
}

// Copies the original's content to the new file `to` and syncs it, since
// the original will be gone once replaced.
void CopyChecked(const Original& from, const std::string& to)
{
    // O_NOFOLLOW refuses a symbolic link put in the file's place, and O_NONBLOCK keeps the open
    // from hanging on a FIFO. The checks below use the open descriptor, so they concern the very
    // inode that is read.
    const Fd in(::openat(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw CannotKeep(from.target, errno);
    if (!IsInode(st, from.checked))
        throw CannotKeep(from.target, 0);
    std::string bytes;
    if (!ReadUpTo(in.get(), static_cast<std::size_t>(st.st_size), bytes))
        throw CannotKeep(from.target, errno);
    // O_EXCL never overwrites an original already kept under this name; mode 0600 leaves the copy
    // to its owner, whatever the original's permissions were.
    const Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw CannotKeep(from.target, errno);
    if (!WriteAll(out.get(), bytes) || ActiveFileCalls().fdatasync(out.get()) != 0) {
        // Saved at once, since the unlink may change errno.
        const int cause = errno;
        ::unlink(to.c_str());
        throw CannotKeep(from.target, cause);
    }
}

// The top directory of the file system that holds `directory` (an
// absolute path without links).
std::string FileSystemTop(const std::string& directory, dev_t device)
{
    // Climbs while the parent is on the same device. With a file system mounted at /mnt/data,
    // /mnt/data/a/b goes up to /mnt/data and stops there, as /mnt has another device.
    std::string top = directory;
    while (top != "/") {
        const std::string parent = DirectoryOf(top);
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// The absolute path of `path`, its directory resolved, so that a file is
// known by one name in every run; `resolved` remembers the directories.
std::string Resolve(const std::string& path, std::map<std::string, std::string>& resolved)
{
    // Only the directory is resolved; the last component stays as given, even when it is a
    // symbolic link.
    const std::size_t slash = path.rfind('/');
    const std::string directory = DirectoryOf(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto it = resolved.find(directory);
    if (it == resolved.end()) {
        char buffer[PATH_MAX];
        // A directory that realpath cannot resolve is remembered under its given name.
        it = resolved.emplace(directory, ::realpath(directory.c_str(), buffer) ? buffer : directory).first;
    }
    // The root is handled apart, or its files would get two slashes in front.
    return it->second == "/" ? "/" + name : it->second + "/" + name;
}

bool IsRunName(const char* name)
{
    // At most nine digits fit an unsigned without overflow. Refusing a leading zero makes name and
    // number match one to one: "07" would otherwise count as run 7, whose directory is "7". It
    // also rules out 0, which undoOf_ uses for "not an undo".
    if (!*name || std::strlen(name) > 9)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return name[0] != '0';
}

std::string RunDirectory(const std::string& directory, unsigned number)
{
    return directory + "/" + std::to_string(number);
}

// Whether the run of the manifest at `path` still holds it.
bool StillRunning(const std::string& path)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Create holds an exclusive lock on the manifest until it is closed, so a shared one fails
    // with EWOULDBLOCK while the run lives. The lock belongs to the open file, hence this works
    // within the same process too, and a lock obtained here goes with `fd`. After a crash the
    // system has released the run's lock.
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The size a run's originals take, from the end of its manifest when it
// has one; `running` as above.
std::uint64_t RunBytes(const std::string& directory, unsigned number, bool& running)
{
    const std::string path = RunDirectory(directory, number) + "/" + kManifest;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // Without a readable manifest the run counts nothing and `running` keeps the caller's value.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return 0;
    running = StillRunning(path);
    // Enough for the end line: the word, three numbers of at most 20 digits, three tabs and the
    // line break make 67 bytes. So finished runs need no reading of the whole manifest.
    char tail[128];
    const off_t from = st.st_size > static_cast<off_t>(sizeof tail) ? st.st_size - static_cast<off_t>(sizeof tail) : 0;
    const ssize_t n = ::pread(fd.get(), tail, sizeof tail, from);
    if (n > 0) {
        std::string_view text(tail, static_cast<std::size_t>(n));
        // Without a line break at the end, the last record was cut short and its number cannot be
        // relied on.
        if (text.back() == '\n') {
            text.remove_suffix(1);
            const std::size_t start = text.rfind('\n');
            const auto fields = Fields(text.substr(start == std::string_view::npos ? 0 : start + 1));
            std::uint64_t bytes = 0;
            if (fields.size() == 4 && fields[0] == "end" && ParseNumber(fields[3], bytes))
                return bytes;
        }
    }
    // No end record: the size is added up from the keep records, or, if the manifest is not
    // understood, taken as that of the manifest alone.
    const auto run = ReadJournalRun(directory, number);
    return run ? run->bytes : static_cast<std::uint64_t>(st.st_size);
}

void RemoveRun(const std::string& directory, unsigned number)
{
    // Read before the rename, as the manifest is the only list of the stores on other file
    // systems.
    const auto run = ReadJournalRun(directory, number);
    const std::string doomed = directory + "/.prune-" + std::to_string(number);
    std::error_code ignored;
    // The rename takes the run out of the numbered ones in one step, so a deletion cut short
    // leaves no half-empty run behind; PruneJournal clears away leftover ".prune-" directories. If
    // the rename fails, the run stays whole.
    if (::rename(RunDirectory(directory, number).c_str(), doomed.c_str()) != 0)
        return;
    if (run)
        for (const std::string& store : run->stores)
            std::filesystem::remove_all(store, ignored);
    std::filesystem::remove_all(doomed, ignored);
}

std::uint64_t FreeSpace(const std::string& directory)
{
    struct statvfs vfs;
    if (::statvfs(directory.c_str(), &vfs) != 0)
        return 0;
    // f_bavail is what unprivileged users may still fill, counted in blocks of f_frsize. On
    // failure the 0 above gives Start a limit of 0.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Takes digits with an optional K, M, G or T in either case, in steps of 1024: "512M" is 512 *
// 1048576 = 536870912. `bytes` is set only on success.
bool ParseSize(const std::string& text, std::uint64_t& bytes)
{
    if (text.empty())
        return false;
    std::string digits = text;
    std::uint64_t unit = 1;
    switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
    case 'K': unit = 1ull << 10; break;
    case 'M': unit = 1ull << 20; break;
    case 'G': unit = 1ull << 30; break;
    case 'T': unit = 1ull << 40; break;
    }
    if (unit != 1)
        digits.pop_back();
    // Refuses a unit without a number, and signs, blanks and fractions.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint64_t value = 0;
    // The division tests whether the product below would overflow, before it is formed.
    if (!ParseNumber(digits, value) || value > UINT64_MAX / unit)
        return false;
    bytes = value * unit;
    return true;
}

}  // namespace

ReplacementJournal* ActiveRunJournal() { return ActiveSlot(); }

// Remembers the journal active before, so that scopes can nest; they must end in the reverse order
// of their start. A null journal switches journaling off for the scope, even inside another one.
JournalScope::JournalScope(ReplacementJournal* journal) : previous_(ActiveSlot()) { ActiveSlot() = journal; }

JournalScope::~JournalScope() { ActiveSlot() = previous_; }

std::uint64_t ContentHash(std::string_view bytes)
{
    // The XXH64 hash with seed 0. Its values are stored in manifests and compared by later runs,
    // so neither constants nor steps may change without a new manifest version. For 45 bytes, one
    // block of 32 goes through the four lanes, then 8, 4 and 1 bytes are mixed in one after the
    // other.
    constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                            p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;
    const auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    const auto round = [&](std::uint64_t acc, std::uint64_t input) { return rotl(acc + input * p2, 31) * p1; };
    const auto read64 = [](const char* p) {
        std::uint64_t v;
        // memcpy, because `p` need not be aligned for a 64-bit read. The value takes the machine's
        // byte order, and so does the hash.
        std::memcpy(&v, p, 8);
        return v;
    };
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    std::uint64_t h;
    if (bytes.size() >= 32) {
        std::uint64_t v1 = p1 + p2, v2 = p2, v3 = 0, v4 = 0 - p1;
        // The lanes take 8 bytes each of a 32-byte block; what is left over, 31 bytes at most,
        // goes to the loops below.
        for (; end - p >= 32; p += 32) {
            v1 = round(v1, read64(p));
            v2 = round(v2, read64(p + 8));
            v3 = round(v3, read64(p + 16));
            v4 = round(v4, read64(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        for (std::uint64_t v : {v1, v2, v3, v4})
            h = (h ^ round(0, v)) * p1 + p4;
    } else {
        h = p5;
    }
    // The length goes in as well, so inputs are told apart by more than their mixed bytes.
    h += bytes.size();
    for (; end - p >= 8; p += 8)
        h = rotl(h ^ round(0, read64(p)), 27) * p1 + p4;
    if (end - p >= 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        h = rotl(h ^ (std::uint64_t(v) * p1), 23) * p2 + p3;
        p += 4;
    }
    // At most three bytes are left here. The cast keeps bytes from 0x80 up from being
    // sign-extended.
    for (; p < end; ++p)
        h = rotl(h ^ (std::uint64_t(static_cast<unsigned char>(*p)) * p5), 11) * p1;
    // The final shifts and multiplications spread late input bytes over all bits of the result.
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}

JournalPlace DefaultJournalPlace(std::string& warning)
{
    JournalPlace place;
    // Beside the originals that writes in place keep, so those can be linked.
    place.directory = StateDirectories().front() + "/runs";
    // Unset and empty mean the same: no fixed limit, so Start takes a tenth of the free space.
    // That also holds for a value that cannot be read, but then with a warning.
    if (const char* max = std::getenv("WANDLO_JOURNAL_MAX"); max && *max) {
        std::uint64_t bytes = 0;
        if (ParseSize(max, bytes))
            place.limit = bytes;
        else
            warning = Text("WANDLO_JOURNAL_MAX=") + max +
                      Text(" ist keine Größe (Bytes, auch mit K, M oder G); es gilt ein Zehntel des freien Platzes");
    }
    return place;
}

// Ownership is checked before the mode is set to 0700, so the kept originals end up in a directory
// that this user owns and others cannot enter. `why` is set only when the result is false.
bool PrepareJournalDirectory(const std::string& directory, std::string& why)
{
    if (!MakeDirectories(directory)) {
        why = Text("Verzeichnis ") + directory + Text(" kann nicht angelegt werden: ") + CauseText(errno, false);
        return false;
    }
    if (!IsOwnDirectory(directory)) {
        why = Text("Verzeichnis ") + directory + Text(" ist keines oder gehört einem anderen Benutzer");
        return false;
    }
    ::chmod(directory.c_str(), 0700);
    return true;
}

// What Keep recorded about one file until Replaced confirms it or Settle finds out what became of
// it. The new content is held as size and hash only, enough to recognize it in the file later.
struct RunJournal::Pending {
    unsigned index = 0;
    std::string target;
    std::string kept;
    struct stat original {};
    bool inPlace = false;
    std::uint64_t bytes = 0;  // what the kept original takes
    std::uint64_t newSize = 0, newHash = 0;
};

RunJournal::RunJournal(const JournalPlace& place, std::string project, unsigned undoOf)
    : place_(place), project_(std::move(project)), undoOf_(undoOf)
{
}

RunJournal::~RunJournal()
{
    // Closing also releases the lock, so the run no longer counts as running. The end record is
    // written by Finish; a run destroyed without it reads like one that crashed.
    if (manifest_ >= 0)
        ::close(manifest_);
}

std::unique_ptr<RunJournal> RunJournal::Start(const JournalPlace& place, const std::string& project,
                                              std::uint64_t originalBytes, std::string& warning, unsigned undoOf)
{
    // Here and below a null result comes with a warning that the run goes without a journal;
    // nothing is thrown for it.
    const std::string unjournaled = Text("Lauf ohne Journal: ");
    std::string why;
    if (!PrepareJournalDirectory(place.directory, why)) {
        warning = unjournaled + why;
        return nullptr;
    }
    // Measured before pruning, so space that old runs give back does not raise the limit.
    const std::uint64_t limit = place.limit ? *place.limit : FreeSpace(place.directory) / 10;
    const std::string limitText =
        SizeText(limit) + (place.limit ? Text(", WANDLO_JOURNAL_MAX") : Text(", ein Zehntel des freien Platzes"));
    // The first test spares the old runs when the new one could not fit anyway. The second is
    // needed because pruning skips running runs: with a limit of 1000 MB and 300 MB to keep, the
    // others must come down to 700 MB.
    if (originalBytes <= limit &&
        PruneJournal(place.directory, kRunsKept - 1, limit, originalBytes) + originalBytes <= limit)
        return std::unique_ptr<RunJournal>(new RunJournal(place, project, undoOf));
    warning = unjournaled + Text("die Dateien (") + SizeText(originalBytes) +
              Text(") passen nicht in das Journal (höchstens ") + limitText + ")";
    return nullptr;
}

// Made when the first file is kept, so a run that writes nothing leaves no
// entry; synced before that file is replaced.
void RunJournal::Create()
{
    // One above the highest number, not the first gap, so ascending numbers stay in order of age,
    // on which pruning relies.
    const std::vector<unsigned> numbers = JournalRunNumbers(place_.directory);
    for (unsigned number = numbers.empty() ? 1 : numbers.back() + 1;; ++number) {
        const std::string dir = RunDirectory(place_.directory, number);
        // mkdir either makes the directory or fails, so two runs starting together cannot share a
        // number: the loser gets EEXIST and tries the next one.
        if (::mkdir(dir.c_str(), 0700) == 0) {
            number_ = number;
            runDir_ = dir;
            break;
        }
        if (errno != EEXIST)
            throw JournalFailure("Das Journal ", dir, " kann nicht angelegt werden", errno);
    }
    const std::string path = runDir_ + "/" + kManifest;
    manifest_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    struct stat st;
    // Held until the manifest is closed; StillRunning recognizes a live run by it, and
    // PruneJournal then leaves the run alone.
    if (manifest_ < 0 || ::flock(manifest_, LOCK_EX) != 0 || ::fstat(manifest_, &st) != 0)
        throw JournalFailure("Das Journal ", path, " kann nicht angelegt werden", errno);
    // Decides later whether an original can be linked into the run directory, since hard links do
    // not cross file systems.
    journalDevice_ = st.st_dev;
    std::string header = "wandlo-runs\t1\ntime\t" + std::to_string(std::time(nullptr)) + "\nproject\t" +
                         Escape(project_) + "\n";
    if (undoOf_)
        header += "undo\t" + std::to_string(undoOf_) + "\n";
    Append(header);
    if (::fsync(manifest_) != 0)
        throw JournalFailure("Das Journal ", path, " kann nicht geschrieben werden", errno);
    // The manifest's own fsync does not secure its name: that needs its directory synced, and the
    // run directory's name needs the one above.
    SyncDirectory(runDir_);
    SyncDirectory(place_.directory);
}

void RunJournal::Append(const std::string& line)
{
    // Puts the line behind the ok records Confirm left waiting, so the manifest keeps the order of
    // events.
    unwritten_ += line;
    for (std::size_t done = 0; done < unwritten_.size();) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted one is repeated.
        const ssize_t n = ::write(manifest_, unwritten_.data() + done, unwritten_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw JournalFailure("Das Journal ", runDir_ + "/" + kManifest, " kann nicht geschrieben werden", errno);
        done += static_cast<std::size_t>(n);
    }
    unwritten_.clear();
}

// The run's store on the file system of a file that the journal directory
// is not on: ".wandlo-runs" at its top; "" when none can be made there.
std::string RunJournal::StoreFor(const Replacement& file)
{
    const dev_t device = file.original.st_dev;
    // One store per device, looked up first. An empty entry means that making one failed, which is
    // not tried again for further files.
    for (const auto& [dev, store] : stores_)
        if (dev == device)
            return store;
    std::string store;
    const std::string directory = DirectoryOf(Resolve(file.target, resolvedDirectories_));
    const std::string root = FileSystemTop(directory, device) + "/.wandlo-runs";
    ::mkdir(root.c_str(), 0700);
    struct stat st;
    // lstat sees a symbolic link as itself, and the device must be the file's own, or linking into
    // the store would fail.
    if (IsOwnDirectory(root) && ::lstat(root.c_str(), &st) == 0 && st.st_dev == device) {
        // The random part keeps stores apart when journals in different directories use the same
        // run number on this file system.
        std::string name = root + "/" + std::to_string(number_) + "-XXXXXX";
        if (::mkdtemp(name.data())) {
            store = name;
            // Recorded before a keep record can point into the store, so RemoveRun finds it even
            // after a crash.
            Append("store\t" + Escape(store) + "\n");
        }
    }
    stores_.emplace_back(device, store);
    return store;
}

// The kept original's path: a link to the replaced inode where the system
// allows one, else a copy. `bytes` gets what the copy takes on disk.
std::string RunJournal::KeepOriginal(const Replacement& file, std::uint64_t& bytes)
{
    // The index serves as file name, unique within the run. The result is this bare name for a
    // file in the run directory and an absolute path for one in a store; readers tell them apart
    // by the leading slash.
    const std::string name = std::to_string(kept_);
    const std::string inRun = runDir_ + "/" + name;
    // A write in place changes the inode itself, so a link to it would show the new bytes; the
    // copy made by the write is kept instead.
    if (file.originalCopy) {
        // The write's own copy lies in the state directory, which holds the
        // journal too, unless that could not be made.
        struct stat copy;
        if (::lstat(file.originalCopy->c_str(), &copy) != 0)
            throw CannotKeep(file.target, errno);
        bytes = static_cast<std::uint64_t>(copy.st_size);
        const Original from{AT_FDCWD, *file.originalCopy, copy, file.target};
        // Another device rules out a link, so it is not even tried. LinkChecked returning false
        // leads to a copy, but a changed inode throws and is not papered over by one.
        if (copy.st_dev != journalDevice_ || !LinkChecked(from, inRun))
            CopyChecked(from, inRun);
        return name;
    }
    bytes = static_cast<std::uint64_t>(file.original.st_size);
    const Original from{file.directory, file.name, file.original, file.target};
    const std::string store = file.original.st_dev == journalDevice_ ? runDir_ : StoreFor(file);
    // A link costs no copying: the old inode lives on under the second name when the rename gives
    // the target's name to the new file.
    if (!store.empty() && LinkChecked(from, store + "/" + name))
        return store == runDir_ ? name : store + "/" + name;
    CopyChecked(from, inRun);
    return name;
}

void RunJournal::Keep(const Replacement& file)
{
    // The previous file must be decided first, as there is room for one pending file only.
    Settle();
    if (manifest_ < 0)
        Create();
    auto pending = std::make_unique<Pending>();
    pending->index = kept_;
    pending->target = Resolve(file.target, resolvedDirectories_);
    pending->kept = KeepOriginal(file, pending->bytes);
    pending->original = file.original;
    pending->inPlace = file.originalCopy != nullptr;
    pending->newSize = file.newBytes.size();
    pending->newHash = ContentHash(file.newBytes);
    // A write's own copy may carry something before the original's bytes, which start at
    // copyStart; a link or a plain copy starts at 0.
    const off_t from = pending->inPlace ? file.copyStart : 0;
    // Written after the original is in place and before the caller replaces the file, so the
    // record does not name a missing original. The first file of a run, growing from 1200 to 1350
    // bytes, gives keep, 0, 1200, 1350, the hash, 0, 0 and its path: eight fields, as
    // ReadJournalRun demands.
    Append("keep\t" + std::to_string(kept_) + "\t" + std::to_string(pending->bytes) + "\t" +
           std::to_string(pending->newSize) + "\t" + Hex(pending->newHash) + "\t" + std::to_string(from) + "\t" +
           Escape(pending->kept) + "\t" + Escape(pending->target) + "\n");
    ++kept_;
    bytes_ += pending->bytes;
    // Set last, so a Keep that throws leaves nothing for Settle to judge.
    pending_ = std::move(pending);
}

void RunJournal::Replaced()
{
    // Without a pending file this does nothing, so a second call is harmless.
    if (pending_)
        Confirm(pending_->index);
    pending_.reset();
}

void RunJournal::Confirm(unsigned index)
{
    // Should a crash lose this record, the file is still listed with its original by
    // ReadJournalRun, just not marked as replaced.
    unwritten_ += "ok\t" + std::to_string(index) + "\n";  // goes out with the next record
    ++files_;
}

// A kept original whose replacement was not reported: the write failed
// (the file then has its old bytes), or it chose another way. The file
// tells which.
void RunJournal::Settle()
{
    if (!pending_)
        return;
    // Copied and cleared first, so that a failing Append below does not have the same file settled
    // again by the next call.
    const Pending p = *pending_;
    pending_.reset();
    bool replaced;
    // After a write in place the inode is the same either way, so the content has to tell. A file
    // that cannot be read counts as not replaced.
    if (p.inPlace) {
        try {
            const std::string now = ReadWholeFile(p.target);
            replaced = now.size() == p.newSize && ContentHash(now) == p.newHash;
        } catch (const Failure&) {
            replaced = false;
        }
    } else {
        struct stat st;
        // A replacement by rename gives the target's name to another inode; the old one still
        // there means the rename did not happen.
        replaced = ::lstat(p.target.c_str(), &st) == 0 &&
                   (st.st_dev != p.original.st_dev || st.st_ino != p.original.st_ino);
    }
    if (replaced) {
        Confirm(p.index);
        return;
    }
    // The record goes out before the unlink. In the reverse order, a crash in between would leave
    // a keep record whose original is gone.
    Append("drop\t" + std::to_string(p.index) + "\n");
    ::unlink((p.kept[0] == '/' ? p.kept : runDir_ + "/" + p.kept).c_str());
    bytes_ -= p.bytes;
}

void RunJournal::Finish(std::uint32_t total)
{
    // Does nothing on a second call, nor when no file was kept and so no manifest exists.
    if (finished_ || manifest_ < 0)
        return;
    finished_ = true;
    try {
        // The last file has no following Keep to settle it.
        Settle();
        std::uint64_t manifestSize = 0;
        struct stat st;
        // If the size cannot be read, the end record counts the originals alone.
        if (::fstat(manifest_, &st) == 0)
            manifestSize = static_cast<std::uint64_t>(st.st_size);
        // Also carries out the ok records still waiting. RunBytes takes the run's size from the
        // fourth field of this line.
        Append("end\t" + std::to_string(total) + "\t" + std::to_string(files_) + "\t" +
               std::to_string(bytes_ + manifestSize) + "\n");
        ::fsync(manifest_);
        // Secures the names of the kept originals, in the run directory and in the stores on other
        // file systems.
        SyncDirectory(runDir_);
        for (const auto& store : stores_)
            if (!store.second.empty())
                SyncDirectory(store.second);
    } catch (const Failure&) {
        // what the manifest holds so far still restores its files
    }
    ::close(manifest_);
    // Keeps the destructor from closing the descriptor again. Keep must not be called any more, as
    // it would take -1 for a run not yet created.
    manifest_ = -1;
}

std::vector<unsigned> JournalRunNumbers(const std::string& directory)
{
    std::vector<unsigned> numbers;
    std::error_code error;
    // A directory that cannot be opened sets `error` and gives an empty list. Names such as
    // ".prune-7" fail IsRunName.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (IsRunName(name.c_str()))
            numbers.push_back(static_cast<unsigned>(std::stoul(name)));
    }
    // The file system lists entries in no fixed order; Create needs the highest number last and
    // PruneJournal the oldest run first.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::optional<JournalRun> ReadJournalRun(const std::string& directory, unsigned number)
{
    JournalRun run;
    run.number = number;
    run.directory = RunDirectory(directory, number);
    const std::string path = run.directory + "/" + kManifest;
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const Failure&) {
        return std::nullopt;
    }
    // A cut record could still look valid: "ok 12" broken off after the 1 would confirm file 1.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // whole lines only
    run.running = StillRunning(path);
    // From a record's index to its position in run.files, for the ok and drop records that follow.
    std::map<std::uint64_t, std::size_t> byIndex;
    std::vector<bool> dropped;
    std::uint64_t recordedBytes = 0;
    bool first = true, ended = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        // The line break is always found, since the text was cut right behind the last one.
        const auto f = Fields(std::string_view(text).substr(start, newline - start));
        start = newline + 1;
        std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
        if (first) {
            // A header other than version 1 rejects the whole manifest, while a later line that
            // does not fit only ends the reading.
            if (f.size() != 2 || f[0] != "wandlo-runs" || f[1] != "1")
                return std::nullopt;
            first = false;
        } else if (f.size() == 2 && f[0] == "time" && ParseNumber(f[1], a)) {
            run.time = static_cast<std::time_t>(a);
        } else if (f.size() == 2 && f[0] == "project") {
            run.project = Unescape(f[1]);
        } else if (f.size() == 2 && f[0] == "undo" && ParseNumber(f[1], a)) {
            run.undoOf = static_cast<unsigned>(a);
        } else if (f.size() == 2 && f[0] == "store") {
            run.stores.push_back(Unescape(f[1]));
        } else if (f.size() == 8 && f[0] == "keep" && ParseNumber(f[1], a) && ParseNumber(f[2], b) &&
                   ParseNumber(f[3], c) && ParseNumber(f[4], d, 16) && ParseNumber(f[5], e) && e <= b) {
            JournalFile file;
            file.index = static_cast<unsigned>(a);
            file.originalSize = b;
            file.newSize = c;
            file.newHash = d;
            file.keptFrom = static_cast<off_t>(e);
            const std::string kept = Unescape(f[6]);
            // A relative name lies in the run directory as it is called now, an absolute one in a
            // store.
            file.kept = kept[0] == '/' ? kept : run.directory + "/" + kept;
            file.target = Unescape(f[7]);
            byIndex[a] = run.files.size();
            run.files.push_back(std::move(file));
            dropped.push_back(false);
        } else if (f.size() == 2 && (f[0] == "ok" || f[0] == "drop") && ParseNumber(f[1], a) && byIndex.count(a)) {
            // An ok or drop for an index no keep record announced does not get here; it ends the
            // reading.
            if (f[0] == "ok")
                run.files[byIndex[a]].replaced = true;
            else
                dropped[byIndex[a]] = true;
        } else if (f.size() == 4 && f[0] == "end" && ParseNumber(f[1], a) && ParseNumber(f[3], b)) {
            run.total = static_cast<std::uint32_t>(a);
            recordedBytes = b;
            ended = true;
        } else {
            break;  // the rest was cut short
        }
    }
    // Not even the header was complete.
    if (first)
        return std::nullopt;
    std::vector<JournalFile> kept;
    // The estimate for a run without an end record: manifest plus originals not given up. A
    // 500-byte manifest with originals of 1000 and 2000 bytes, the second dropped, makes 1500.
    std::uint64_t bytes = text.size();
    for (std::size_t i = 0; i < run.files.size(); ++i)
        if (!dropped[i]) {
            bytes += run.files[i].originalSize;
            kept.push_back(std::move(run.files[i]));
        }
    run.files = std::move(kept);
    run.bytes = ended ? recordedBytes : bytes;
    return run;
}

std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        if (entry.path().filename().string().rfind(".prune-", 0) == 0)
            std::filesystem::remove_all(entry.path(), ignored);  // a pruning cut short
    struct Entry {
        unsigned number;
        std::uint64_t bytes;
        bool running;
    };
    std::vector<Entry> runs;
    std::uint64_t total = 0;
    for (unsigned number : JournalRunNumbers(directory)) {
        bool running = false;
        const std::uint64_t bytes = RunBytes(directory, number, running);
        runs.push_back({number, bytes, running});
        // Running runs count here as well, since their originals take space although they cannot
        // be removed.
        total += bytes;
    }
    std::size_t count = runs.size();
    for (const Entry& run : runs) {
        // Goes from the oldest run on until both number and size fit. With 22 runs and `keep` 19
        // at least three go, and more if total and `room` together still exceed the limit. Too
        // many running runs can leave either bound unmet, so the caller must check the returned
        // total.
        if (count <= keep && total + room <= limit)
            break;
        if (run.running)
            continue;
        RemoveRun(directory, run.number);
        total -= run.bytes;
        --count;
    }
    return total;
}

std::uint64_t ListedBytes(FileList& list)
{
    // Adds up the listed files as they are before the run, whether or not it will change them. A
    // file that stat cannot find adds nothing.
    std::uint64_t bytes = 0;
    const std::size_t count = list.Count();
    for (std::size_t i = 0; i < count; ++i)
        ExpandEntry(list.Entry(i), [&](const std::string& path) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0)
                bytes += static_cast<std::uint64_t>(st.st_size);
            return false;
        });
    return bytes;
}

namespace {

std::unique_ptr<RunJournal> StartFor(const std::string& project, FileList& list, std::string& warning)
{
    const JournalPlace place = DefaultJournalPlace(warning);
    // Separate, because Start overwrites its warning and would lose the one about the size
    // setting; when there are two, they are joined on separate lines.
    std::string why;
    auto journal = RunJournal::Start(place, project, ListedBytes(list), why);
    if (!why.empty())
        warning = warning.empty() ? why : warning + "\n" + why;
    return journal;
}

}  // namespace

// Members are initialized in the order of their declaration, so warning_ must be declared before
// journal_, and journal_ before scope_. Without a journal the scope sets the active one to null.
JournaledRun::JournaledRun(const std::string& project, FileList& list, const std::uint32_t& total, bool enabled)
    : journal_(enabled ? StartFor(project, list, warning_) : nullptr), scope_(journal_.get()), total_(total)
{
}

JournaledRun::~JournaledRun()
{
    // Runs before the members are destroyed, so the end record is written while the manifest is
    // still open. For a run that kept no file, Finish does nothing and no entry appears.
    if (journal_)
        journal_->Finish(total_);
}

}  // namespace wandlo
