// POSIX file access.
#include "engine/files/FileAccess.h"
#include "engine/files/FileReading.h"

#include "engine/files/DirSearch.h"
#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/FileStamp.h"
#include "engine/files/ReplacementJournal.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/FileIdentity.h"
#include "engine/platform/PosixFile.h"
#include "engine/platform/PreparedWrite.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kInPlaceFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file-size limit must end in an error, not kill the process.
void IgnoreFileSizeSignal()
{
    static const bool done = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file to be replaced: its directory is held open, so every step names
// the same place, and the file is found there by its plain name.
struct Target {
    const std::string& path;  // as the caller named it, for messages
    const FileStamp& stamp;
    int directory;
    std::string name;
    ReplacementJournal* journal;  // none when the run is not journaled
    const ContentHasher* newContent;  // for new bytes written in pieces
    mutable bool linkedByJournal = false;
};

// Whether `st` is the very file that was read, unchanged.
bool IsAsRead(const Target& t, const struct stat& st)
{
    return S_ISREG(st.st_mode) && Matches(t.stamp, st, !t.linkedByJournal);
}

// The last check before the file is replaced: its name still leads to the
// very file that was read, unchanged. 0 when it does, ESTALE when not, and
// the error when the look itself failed (the file gone, or its file system
// shut down). `st` gets what it found.
int ChangeSinceRead(const Target& t, struct stat& st)
{
    if (ActiveFileCalls().fstatat(t.directory, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return IsAsRead(t, st) ? 0 : ESTALE;
}

// Hands the original, as the last check found it, to the journal, if any,
// and returns its record. When the journal cannot keep it, `giveUp` drops
// what was made for the replacement, and the file is not replaced.
unsigned KeepInJournal(const Target& t, const struct stat& verified, std::string_view bytes,
                       const std::function<void()>& giveUp, const KeptOriginal* kept = nullptr,
                       const struct stat* replacement = nullptr)
{
    if (!t.journal)
        return 0;
    t.linkedByJournal = true;
    try {
        const CheckedOriginal original{t.directory, t.name, verified};
        std::optional<NamedFile> made;
        if (replacement)
            made = NamedFile{
                {static_cast<std::uint64_t>(replacement->st_dev), static_cast<std::uint64_t>(replacement->st_ino)},
                static_cast<std::uint64_t>(replacement->st_nlink)};
        return t.journal->Keep({t.stamp.target, original, bytes, kept ? &kept->Path() : nullptr,
                                kept ? static_cast<std::uint64_t>(kept->DataStart()) : 0,
                                kept ? nullptr : t.newContent, made});
    } catch (...) {
        giveUp();
        throw;
    }
}

// Before the last check: the journal's slow steps must not lie between it
// and the replacement.
void PrepareJournal(const Target& t)
{
    if (t.journal)
        t.journal->Prepare();
}

// The time of status change of the file right after the journal linked
// it: a change since then, also one whose time was put back, moves it.
struct timespec ChangeAfterLink(const Target& t)
{
    struct stat st;
    if (ActiveFileCalls().fstatat(t.directory, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return st.st_ctim;
}

// The check once more after the journal's sync, which lies between the
// last check and the replacement: as ChangeSinceRead, and ESTALE too when
// the time of status change moved since `linked`.
int ChangeSinceKept(const Target& t, const struct timespec& linked, struct stat& st)
{
    if (const int change = ChangeSinceRead(t, st); change != 0)
        return change;
    return st.st_ctim.tv_sec == linked.tv_sec && st.st_ctim.tv_nsec == linked.tv_nsec ? 0 : ESTALE;
}

// The file's record made durable before the file is replaced; when that
// fails the record is given up and `giveUp` drops the replacement.
void SyncJournal(const Target& t, unsigned record, const std::function<void()>& giveUp)
{
    if (!t.journal)
        return;
    try {
        t.journal->Sync();
    } catch (...) {
        t.journal->NotReplaced(record);
        giveUp();
        throw;
    }
}

void TellJournal(const Target& t, unsigned record, bool replaced)
{
    if (!t.journal)
        return;
    if (replaced)
        t.journal->Replaced(record);
    else
        t.journal->NotReplaced(record);
}

Target TargetOf(const PreparedWrite::State& s, ReplacementJournal* journal)
{
    Target t{s.path, s.stamp, s.directory.get(), s.name, journal, s.streamed ? &s.written : nullptr};
    t.linkedByJournal = s.keptBy != nullptr;
    return t;
}

bool IsAppendOnly(int directory)
{
    int flags = 0;
    return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
}

}  // namespace

namespace {

// Not while a directory is listed; errno as the rename left it.
int RenameOver(const Target& t, const PreparedWrite::State& s)
{
    std::unique_lock<std::mutex> notWhileListed(ListingLock());
    const int result = ActiveFileCalls().renameat(t.directory, s.tmpName.c_str(), t.directory, t.name.c_str());
    const int cause = errno;
    notWhileListed.unlock();
    errno = cause;
    return result;
}

// The replacement step: the synced replacement is named where it has no
// name yet, then the last check, then it is renamed over the file once its record in the journal is durable. A file
// kept ahead is checked once more, right before the rename. False when the
// rename is refused and the file is to be written in place.
bool ReplaceByRename(const Target& t, PreparedWrite::State& s)
{
    // Named only now, on the committing thread, and ahead of the last check.
    if (const int cause = s.GiveName(); cause != 0) {
        s.GiveUpKept();
        if (cause == EPERM || cause == EACCES)
            return false;
        throw CannotCreate(t.path, cause);
    }
    struct stat verified;
    unsigned record = s.keptRecord;
    struct timespec linked = s.keptChange;
    if (s.keptBy) {
        s.keptBy = nullptr;
    } else {
        PrepareJournal(t);
        if (const int change = ChangeSinceRead(t, verified); change != 0)
            throw CannotCreate(t.path, change);
        record = KeepInJournal(t, verified, s.bytes, [&] { s.DropTemporary(); }, nullptr, &s.tmpMade);
        if (t.journal)
            linked = ChangeAfterLink(t);
    }
    SyncJournal(t, record, [&] { s.DropTemporary(); });
    if (t.journal)
        if (const int change = ChangeSinceKept(t, linked, verified); change != 0) {
            t.journal->NotReplaced(record);
            throw CannotCreate(t.path, change);
        }
    const bool renamed = RenameOver(t, s) == 0;
    const int cause = errno;
    TellJournal(t, record, renamed);
    if (renamed) {
        s.TemporaryInPlace();
        return true;
    }
    if (cause == EPERM || cause == EACCES || cause == EBUSY)
        return false;
    throw CannotCreate(t.path, cause);
}

// Overwrites the file where it is, after its original bytes are kept
// durably; if writing fails they are put back, and the copy stays only
// when even that fails, for a later recovery.
void WriteInPlace(const Target& t, std::string_view bytes)
{
    PrepareJournal(t);
    Fd file(::openat(t.directory, t.name.c_str(), kInPlaceFlags));
    if (file.get() < 0)
        throw CannotCreate(t.path, errno);
    struct stat st;
    std::string original;
    if (ActiveFileCalls().fstatat(file.get(), "", &st, AT_EMPTY_PATH) != 0)
        throw CannotCreate(t.path, errno);
    if (!IsAsRead(t, st))
        throw CannotCreate(t.path, ESTALE);
    if (!ReadUpTo(file.get(), static_cast<std::size_t>(st.st_size), original))
        throw CannotCreate(t.path, errno);
    KeptOriginal kept(t.path, t.stamp.target, IdentityOf(file.get(), st), original, bytes);
    struct stat verified;
    if (const int change = ChangeSinceRead(t, verified); change != 0) {
        kept.Discard();
        throw CannotCreate(t.path, change);
    }
    const unsigned record = KeepInJournal(t, verified, bytes, [&] { kept.Discard(); }, &kept);
    const struct timespec linked = ChangeAfterLink(t);
    SyncJournal(t, record, [&] { kept.Discard(); });
    if (t.journal)
        if (const int change = ChangeSinceKept(t, linked, verified); change != 0) {
            t.journal->NotReplaced(record);
            kept.Discard();
            throw CannotCreate(t.path, change);
        }
    if (OverwriteAndSync(file.get(), bytes) && ActiveFileCalls().close(file.release()) == 0) {
        TellJournal(t, record, true);
        kept.Discard();
        return;
    }
    const int cause = errno;
    if (file.get() < 0)
        file.reset(::openat(t.directory, t.name.c_str(), kInPlaceFlags));
    if (file.get() >= 0 && OverwriteAndSync(file.get(), original))
        kept.Discard();
    TellJournal(t, record, false);
    throw StreamWriteError(cause);
}

// A file that does not exist yet has no old content to lose: the kernel
// makes it (through a dangling link too, with the umask and any default
// ACL) and it is written directly; on failure it goes again.
void CreateFile(const std::string& path, std::string_view bytes)
{
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno == EEXIST)
        file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.get() < 0)
        throw CannotCreate(path, errno);
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        throw CannotCreate(path);
    const std::string target = ResolvedPath(file.get(), path);
    const FileCalls& calls = ActiveFileCalls();
    if (!WriteAll(file.get(), bytes) || calls.fdatasync(file.get()) != 0 || calls.close(file.release()) != 0) {
        const int cause = errno;
        ::unlink(target.c_str());
        throw StreamWriteError(cause);
    }
    SyncDirectory(DirectoryOf(target));
}

}  // namespace

namespace {

// The size of the file just opened, a regular one; CannotOpen otherwise.
std::size_t SizeToRead(const Fd& fd, const std::string& path, FileStamp* stamp)
{
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw CannotOpen(path, errno);
    if (!S_ISREG(st.st_mode))
        throw CannotOpen(path, S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (stamp)
        *stamp = StampOf(fd.get(), st, path);
    return static_cast<std::size_t>(st.st_size);
}

}  // namespace

FileReader::FileReader(const std::string& path, FileStamp* stamp) : path_(path), fd_(::open(path.c_str(), kReadFlags))
{
    Fd fd(fd_);
    left_ = SizeToRead(fd, path, stamp);
    fd.release();
}

FileReader::~FileReader() { ::close(fd_); }

void AppendFromFile(int fd, std::size_t size, std::string& out, const std::string& path)
{
    if (!AppendUpTo(fd, size, out))
        throw CannotOpen(path, errno);
}

std::optional<FileLook> LookUpFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileLook{{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

std::string ReadWholeFileWithoutLinks(const std::string& path, FileStamp& stamp, InodeId& directory)
{
    const Fd in(OpenDirectoryWithoutLinks(DirectoryOf(path)));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw CannotOpen(path, errno);
    directory = {st.st_dev, st.st_ino};
    const Fd file(::openat(in.get(), NameOf(path).c_str(), kReadFlags | O_NOFOLLOW));
    std::string bytes;
    if (!ReadUpTo(file.get(), SizeToRead(file, path, &stamp), bytes))
        throw CannotOpen(path, errno);
    return bytes;
}

namespace {

// The checks of every prepared write: the file stays open in `file`, as
// `st` found it; none when it is to be created.
std::unique_ptr<PreparedWrite::State> CheckTarget(const std::string& path, const FileStamp* expected, Fd& file,
                                                  struct stat& st)
{
    IgnoreFileSizeSignal();
    auto s = std::make_unique<PreparedWrite::State>();
    s->path = path;
    file.reset(::open(path.c_str(), kReadFlags));
    if (file.get() < 0) {
        if (errno == ENOENT && !expected) {
            s->way = PreparedWrite::State::Way::Create;
            return s;
        }
        throw CannotCreate(path, errno);
    }
    if (::fstat(file.get(), &st) != 0)
        throw CannotCreate(path, errno);
    if (!S_ISREG(st.st_mode))
        throw CannotCreate(path, S_ISDIR(st.st_mode) ? EISDIR : 0);
    // A file as read, its time of status change included, was neither
    // renamed nor linked since: its path stands as the stamp has it. A
    // directory above it that moved meanwhile leaves the stamp's path
    // without the file, which the checks below and the last one before the
    // replacement refuse.
    if (expected && !Matches(*expected, st))
        throw CannotCreate(path, ESTALE);
    const FileStamp now = expected ? *expected : StampOf(file.get(), st, path);
    s->stamp = now;
    // A half-written file waits for its original to be put back.
    if (HasInterruptedWrite(file.get(), st))
        throw CannotCreate(path, ENOTRECOVERABLE);
    // No write bit for anyone is the read-only attribute; it holds for root too.
    if ((st.st_mode & 0222) == 0)
        throw CannotCreate(path, EACCES);
    // The file is open: its path missing means that it moved.
    if (::access(now.target.c_str(), W_OK) != 0)
        throw CannotCreate(path, errno == ENOENT ? ESTALE : errno);
    // Without links, so that one put on the way meanwhile cannot lead the
    // replacement elsewhere. A path too long to be resolved stays as it was
    // named, links and all: its directory is opened as named, and the file
    // found there must still be the one read.
    const bool resolved = !now.target.empty() && now.target[0] == '/';
    s->directory.reset(resolved ? OpenDirectoryWithoutLinks(DirectoryOf(now.target))
                                : ::open(DirectoryOf(now.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Missing or a link, the resolved directory moved.
    if (s->directory.get() < 0)
        throw CannotCreate(path, (errno == ELOOP || errno == ENOENT) && resolved ? ESTALE : errno);
    s->name = NameOf(now.target);
    return s;
}

// In an append-only directory a replacement could never be removed again.
bool MayReplace(const PreparedWrite::State& s, const struct stat& st)
{
    return s.way != PreparedWrite::State::Way::Create && st.st_nlink == 1 && !IsAppendOnly(s.directory.get());
}

}  // namespace

PreparedWrite PrepareWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected)
{
    Fd file;
    struct stat st;
    auto s = CheckTarget(path, expected, file, st);
    s->bytes = bytes;
    if (MayReplace(*s, st) && MakeReplacement(*s, file.get(), st))
        s->way = PreparedWrite::State::Way::Rename;
    return PreparedWrite(std::move(s));
}

PreparedWrite PrepareStreamedFile(const std::string& path, const FileStamp& expected)
{
    Fd file;
    struct stat st;
    auto s = CheckTarget(path, &expected, file, st);
    if (MayReplace(*s, st) && OpenReplacement(*s, file.get(), st, s->stream)) {
        s->way = PreparedWrite::State::Way::Rename;
        s->streamed = true;
    }
    return PreparedWrite(std::move(s));
}

bool KeepAhead(PreparedWrite& write, ReplacementJournal* journal)
{
    PreparedWrite::State* const s = write.state_.get();
    if (!journal || !s || s->way != PreparedWrite::State::Way::Rename || s->stream.get() >= 0)
        return false;
    if (s->keptBy)
        return s->keptBy == journal;
    const Target target = TargetOf(*s, journal);
    struct stat verified;
    try {
        journal->Prepare();
        if (ChangeSinceRead(target, verified) != 0)
            return false;  // the commit refuses it
        s->keptRecord = KeepInJournal(target, verified, s->bytes, [] {}, nullptr, &s->tmpMade);
    } catch (...) {
        return false;  // the commit tries again, and fails where the run expects it
    }
    s->keptBy = journal;
    s->keptChange = ChangeAfterLink(target);
    return true;
}

void PreparedWrite::State::GiveUpKept()
{
    if (!keptBy)
        return;
    ReplacementJournal* const journal = keptBy;
    keptBy = nullptr;
    try {
        journal->NotReplaced(keptRecord);
    } catch (...) {
        // the record stays; the file was not replaced, which an undo sees
    }
}

void CommitWholeFile(PreparedWrite& write, ReplacementJournal* journal)
{
    const std::unique_ptr<PreparedWrite::State> s = std::move(write.state_);
    using Way = PreparedWrite::State::Way;
    if (s->keptBy != journal)
        s->GiveUpKept();
    if (s->way == Way::Create)
        return CreateFile(s->path, s->bytes);
    // Its pieces are made durable before it may replace the file.
    if (s->stream.get() >= 0)
        SyncReplacement(*s, s->stream);
    Target target = TargetOf(*s, journal);
    if (s->way == Way::Rename && ReplaceByRename(target, *s))
        return;
    if (s->streamed) {
        ReadBackReplacement(*s);
        target.newContent = nullptr;
    }
    s->DropTemporary();
    WriteInPlace(target, s->bytes);
}

void WriteWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected,
                    ReplacementJournal* journal)
{
    PreparedWrite write = PrepareWholeFile(path, bytes, expected);
    CommitWholeFile(write, journal);
}

bool IsExistingFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace wandlo
