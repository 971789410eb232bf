// Windows file access. A file is read with read sharing only, so no other
// program writes it meanwhile, and its replacement is written with no
// sharing, flushed, and put in its place by ReplaceFileW, which keeps the
// file's attributes, ACL and time of creation (MoveFileExW, written
// through, where the file system has no ReplaceFileW). A file that cannot
// be replaced (of several names, or read-only) is written in place, its
// original kept durably first.
#include "engine/files/FileAccess.h"
#include "engine/files/FileReading.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/KeptOriginals.h"
#include "engine/files/ReplacementJournal.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/FileStamp.h"
#include "engine/platform/InPlaceFile.h"
#include "engine/platform/WideNames.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace wandlo {
namespace {

// A single ReadFile or WriteFile moves at most this much.
constexpr std::size_t kMostPerCall = 1u << 30;

InodeId IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
{
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Read sharing only: another program may read the file, not write it.
HANDLE OpenForReading(const std::wstring& path)
{
    return OpenShared(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// Why a file could not be opened: a directory refuses a plain open with
// "access denied".
int OpenCause(const std::wstring& path)
{
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
    return CauseOf(error);
}

// The size of the file just opened, a file on a disk; CannotOpen otherwise.
std::size_t SizeToRead(HANDLE file, const std::string& path, FileStamp* stamp)
{
    if (::GetFileType(file) != FILE_TYPE_DISK)
        throw CannotOpen(path);
    FileStamp now;
    if (!StampOfHandle(file, path, now))
        throw CannotOpen(path, LastCause());
    if (stamp)
        *stamp = now;
    return static_cast<std::size_t>(now.size);
}

bool AppendUpTo(HANDLE file, std::size_t size, std::string& out)
{
    const std::size_t start = out.size();
    out.resize(start + size);
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min(size - got, kMostPerCall));
        if (!::ReadFile(file, out.data() + start + got, ask, &n, nullptr)) {
            out.resize(start + got);
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    out.resize(start + got);
    return true;
}

// The attributes without the read-only one; FILE_BASIC_INFO takes 0 for
// "unchanged".
DWORD Writable(DWORD attributes)
{
    const DWORD left = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return left ? left : FILE_ATTRIBUTE_NORMAL;
}

bool SetAttributes(HANDLE file, DWORD attributes)
{
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Whether the open file is what OpenInPlace may write: on a disk, no link.
bool IsPlainFile(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ActiveFileCalls().attributeTagOf(file, &tag) &&
           !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

FileIdentity IdentityOfHandle(const BY_HANDLE_FILE_INFORMATION& info)
{
    const InodeId id = IdentityOf(info);
    return {id.device, id.inode, std::nullopt, std::nullopt};
}

bool WriteAll(HANDLE file, std::string_view bytes)
{
    const auto& writeFile = ActiveFileCalls().writeFile;
    while (!bytes.empty()) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
        if (!writeFile(file, bytes.data(), ask, &n))
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

bool ReadFrom(HANDLE file, std::int64_t offset, std::size_t most, std::string& out)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    out.clear();
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && AppendUpTo(file, most, out);
}

bool OverwriteAndFlush(HANDLE file, std::string_view bytes)
{
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAll(file, bytes) && ::SetEndOfFile(file) &&
           ActiveFileCalls().flushFileBuffers(file);
}

// Through the open file where there is one; else through a new handle,
// only onto the file that was opened.
InPlaceFile::~InPlaceFile()
{
    if (!putBack)
        return;
    if (file.valid()) {
        SetAttributes(file.get(), putBack);
        return;
    }
    const Handle again(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (again.valid() && ::GetFileInformationByHandle(again.get(), &info) && IdentityOf(info) == id)
        SetAttributes(again.get(), putBack);
}

int OpenInPlace(const std::wstring& path, const std::function<bool(HANDLE)>& isExpected, InPlaceFile& out)
{
    out.path = path;
    FileStamp seen;
    {
        // Wine takes a handle that may set attributes for one that writes,
        // and would refuse the unshared open below while it is open.
        const Handle probe(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!probe.valid() || !::GetFileInformationByHandle(probe.get(), &info) ||
            !StampOfHandle(probe.get(), "", seen))
            return LastCause();
        if (!IsPlainFile(probe.get()) || !isExpected(probe.get()))
            return kChangedSinceRead;
        out.id = IdentityOf(info);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            if (!SetAttributes(probe.get(), Writable(info.dwFileAttributes)))
                return LastCause();
            out.putBack = info.dwFileAttributes;
            // Clearing the attribute is a change of its own: from here on
            // the file must be as it was right after it.
            FileStamp cleared;
            if (!StampOfHandle(probe.get(), "", cleared))
                return LastCause();
            seen.changed = cleared.changed;
            if (!SameFile(seen, cleared))
                return kChangedSinceRead;
        }
    }
    out.file.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp now;
    if (!out.file.valid() || !StampOfHandle(out.file.get(), "", now))
        return LastCause();
    return SameFile(seen, now) && IsPlainFile(out.file.get()) ? 0 : kChangedSinceRead;
}

FileCalls SystemFileCalls()
{
    return {[](HANDLE file, const void* data, DWORD size, DWORD* written) {
                return ::WriteFile(file, data, size, written, nullptr);
            },
            ::FlushFileBuffers,
            [](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
                return ::ReplaceFileW(replaced, replacement, backup,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                                      nullptr);
            },
            ::MoveFileExW,
            [](const wchar_t* link, const wchar_t* existing) { return ::CreateHardLinkW(link, existing, nullptr); },
            [](HANDLE file, FILE_ATTRIBUTE_TAG_INFO* tag) {
                return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, tag, sizeof *tag);
            },
            ::FindFirstFileW,
            ::FindNextFileW};
}

FileCalls& ActiveFileCalls()
{
    static FileCalls calls = SystemFileCalls();
    return calls;
}

// A write made ready: where the file is, and its replacement.
struct PreparedWrite::State {
    enum class Way { Create, Replace, InPlace };
    Way way = Way::Create;
    std::string path;  // as the caller named it, for messages
    std::string_view bytes;
    FileStamp stamp;
    std::wstring target;  // the file's final path
    DWORD attributes = 0;  // the file's, as it was read
    std::wstring tmp;  // the replacement beside the file, while it is not in place
    // The replacement, open until it is put in place, and marked for
    // deletion meanwhile: should the process end, the system removes it.
    Handle stream;
    bool flushed = false;
    // The write failed where the checked original may be under no name
    // that anyone records: the journal must keep its copy.
    bool originalAway = false;
    // A replacement that takes its bytes in pieces.
    bool streamed = false;
    ContentHasher written;
    // The pieces of a file written in place, gathered until it is written.
    std::string gathered;

    ~State() { DropTemporary(); }
    void DropTemporary()
    {
        stream.reset();
        if (!tmp.empty())
            ::DeleteFileW(tmp.c_str());
        tmp.clear();
    }
};

bool MarkForDeletion(HANDLE file, bool marked)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked)};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

namespace {

// Flushes the replacement; on failure it goes (StreamWriteError).
void FlushReplacement(PreparedWrite::State& s)
{
    if (!ActiveFileCalls().flushFileBuffers(s.stream.get())) {
        const int cause = LastCause();
        s.DropTemporary();
        throw StreamWriteError(cause);
    }
    s.flushed = true;
}

// The flushed replacement made ready to take the file's place: given the
// file's attributes (Wine's ReplaceFileW, unlike Windows', keeps none of
// them), no longer marked for deletion, and closed.
void ReleaseReplacement(PreparedWrite::State& s)
{
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = s.attributes;
    ::SetFileInformationByHandle(s.stream.get(), FileBasicInfo, &basic, sizeof basic);
    if (!MarkForDeletion(s.stream.get(), false) || !::CloseHandle(s.stream.release())) {
        const int cause = LastCause();
        s.DropTemporary();
        throw CannotCreate(s.path, cause);
    }
}

// A name beside the file, for the wide calls.
std::wstring Beside(const PreparedWrite::State& s, const std::string& name)
{
    return s.target.substr(0, s.target.find_last_of(L"\\/") + 1) + WideOf(name);
}

// A new file beside the target, shared with no one; CannotCreate when the
// directory takes none. Where the file system cannot mark it for deletion,
// a process that ends before it is in place leaves it behind.
void OpenReplacement(PreparedWrite::State& s)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::wstring tmp = Beside(s, NewTemporaryName());
        s.stream.reset(OpenShared(tmp, GENERIC_WRITE | DELETE, 0, CREATE_NEW));
        if (s.stream.valid()) {
            s.tmp = std::move(tmp);
            MarkForDeletion(s.stream.get(), true);
            return;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    throw CannotCreate(s.path, LastCause());
}

void MakeReplacement(PreparedWrite::State& s)
{
    OpenReplacement(s);
    if (!WriteAll(s.stream.get(), s.bytes)) {
        const int cause = LastCause();
        s.DropTemporary();
        throw StreamWriteError(cause);
    }
    FlushReplacement(s);
}

// The checks of every prepared write. The file is held open while they are
// made, so that no other program writes it meanwhile.
std::unique_ptr<PreparedWrite::State> CheckTarget(const std::string& path, const FileStamp* expected)
{
    auto s = std::make_unique<PreparedWrite::State>();
    s->path = path;
    const std::wstring named = SystemPath(path);
    const Handle file(OpenForReading(named));
    if (!file.valid()) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && !expected)
            return s;
        throw CannotCreate(path, OpenCause(named));
    }
    BY_HANDLE_FILE_INFORMATION info;
    FileStamp now;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
        !StampOfHandle(file.get(), path, now))
        throw CannotCreate(path, LastCause());
    s->stamp = expected ? *expected : now;
    if (!SameFile(s->stamp, now) || s->stamp.target != now.target)
        throw CannotCreate(path, kChangedSinceRead);
    // A half-written file waits for its original to be put back.
    if (HasInterruptedWrite(IdentityOfHandle(info)))
        throw CannotCreate(path, ENOTRECOVERABLE);
    // Replaced, a file of several names would keep its old bytes under the
    // others, and a read-only one cannot be: both are written in place.
    const bool inPlace = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || info.nNumberOfLinks > 1;
    s->way = inPlace ? PreparedWrite::State::Way::InPlace : PreparedWrite::State::Way::Replace;
    s->target = FinalPath(file.get());
    if (s->target.empty())
        s->target = named;
    s->attributes = info.dwFileAttributes;
    return s;
}

// The last check: the file is still the one that was read, unchanged, and
// no other program holds it open for writing. `file`, left open, keeps
// writers out until the replacement is in place; it shares deleting, as
// ReplaceFileW, which moves the file away, requires. It asks for deleting
// too, so that a program that holds the file without sharing that, and
// would stop ReplaceFileW, refuses it here, before the journal links it.
void CheckUnchanged(const PreparedWrite::State& s, Handle& file)
{
    file.reset(OpenShared(s.target, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
    FileStamp now;
    if (!file.valid() || !StampOfHandle(file.get(), s.path, now))
        throw CannotCreate(s.path, LastCause());
    if (!SameFile(s.stamp, now))
        throw CannotCreate(s.path, kChangedSinceRead);
}

// Whether `path` names the file that was checked: none, when it cannot be
// opened. Where the file system keeps no lasting file numbers (FAT and
// exFAT number a file by its place in the directory, which a rename to a
// longer name changes), its size and time of last writing tell; those that
// do open files by number or keep access lists (NTFS, ReFS; Wine says
// only the latter).
std::optional<bool> IsCheckedFile(const PreparedWrite::State& s, const std::wstring& path)
{
    const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp now;
    if (!file.valid() || !StampOfHandle(file.get(), s.path, now))
        return std::nullopt;
    DWORD flags = 0;
    if (::GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & (FILE_SUPPORTS_OPEN_BY_FILE_ID | FILE_PERSISTENT_ACLS)))
        return now.device == s.stamp.device && now.inode == s.stamp.inode;
    return now.size == s.stamp.size && now.modified.tv_sec == s.stamp.modified.tv_sec &&
           now.modified.tv_nsec == s.stamp.modified.tv_nsec;
}

// Where the file system has no ReplaceFileW, the replacement is moved over
// the file, written through; not over another file that another program
// put at its name since the last check (the checked one is then elsewhere).
bool MoveOver(PreparedWrite::State& s)
{
    if (IsCheckedFile(s, s.target) != true) {
        s.originalAway = true;
        s.DropTemporary();
        throw CannotCreate(s.path, kChangedSinceRead);
    }
    return ActiveFileCalls().moveFileEx(s.tmp.c_str(), s.target.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A path as the messages show it: without the prefix that lifts MAX_PATH.
std::string Shown(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return BytesOf(L"\\\\" + path.substr(8));
    return BytesOf(path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ReplaceFileW failed after the file left its name (error 1177: it is under
// the backup name): the replacement takes its place, or else the file goes
// back. Where neither can, both stay, and the message says where.
void PutBackInPlace(PreparedWrite::State& s, const std::wstring& backup)
{
    if (ActiveFileCalls().moveFileEx(s.tmp.c_str(), s.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        s.tmp.clear();
        ::DeleteFileW(backup.c_str());
        return;
    }
    const int cause = LastCause();
    const bool backedUp = Exists(backup);
    if (backedUp && ActiveFileCalls().moveFileEx(backup.c_str(), s.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        s.DropTemporary();
        throw CannotCreate(s.path, cause);
    }
    const std::string kept = Shown(s.tmp);
    s.tmp.clear();  // the new bytes stay there, for the user
    const CodePage& cp = ActiveCodePage();
    s.originalAway = true;
    if (backedUp)
        throw Failure(cp.FromUtf8("Datei "), s.path,
                      cp.FromUtf8(" konnte nicht ersetzt werden, ihr alter Inhalt steht in ") + Shown(backup) +
                          cp.FromUtf8(", ihr neuer in ") + kept,
                      cause);
    throw Failure(cp.FromUtf8("Datei "), s.path,
                  cp.FromUtf8(" konnte nicht ersetzt werden, ihr neuer Inhalt steht in ") + kept, cause);
}

// Which file the open `file` is, and how many names it has; nothing when
// the system cannot tell.
std::optional<NamedFile> NamedFileOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info))
        return std::nullopt;
    return NamedFile{IdentityOf(info), info.nNumberOfLinks};
}

// Hands the original, held open by the last check, to the journal, and
// makes its record durable; when the journal cannot, the replacement goes
// and the file is not replaced. Returns the record.
unsigned KeepInJournal(PreparedWrite::State& s, HANDLE held, ReplacementJournal& journal)
{
    const std::optional<NamedFile> original = NamedFileOf(held);
    const std::optional<NamedFile> replacement = NamedFileOf(s.stream.get());
    if (!original || !replacement) {
        const int cause = LastCause();
        s.DropTemporary();
        throw CannotCreate(s.path, cause);
    }
    unsigned record = 0;
    try {
        const CheckedOriginal checked{s.stamp.target, s.stamp, original->links};
        record = journal.Keep({s.stamp.target, checked, s.bytes, nullptr, 0, s.streamed ? &s.written : nullptr,
                               replacement});
    } catch (...) {
        s.DropTemporary();
        throw;
    }
    try {
        journal.Sync();
    } catch (...) {
        journal.NotReplaced(record);
        s.DropTemporary();
        throw;
    }
    return record;
}

// ReplaceFileW moved a file to the backup name that is not the one that
// was checked: another program saved it at the file's name since. It goes
// back there, over the replacement, which was made from what it replaced.
// The checked original is then under no name of ours.
void PutBackAnotherProgramsFile(PreparedWrite::State& s, const std::wstring& backup)
{
    s.originalAway = true;
    if (ActiveFileCalls().moveFileEx(backup.c_str(), s.target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw CannotCreate(s.path, kChangedSinceRead);
    const int cause = LastCause();
    const CodePage& cp = ActiveCodePage();
    throw Failure(cp.FromUtf8("Datei "), s.path,
                  cp.FromUtf8(" wurde beim Ersetzen von einem anderen Programm gespeichert; dessen Fassung steht in ") +
                      Shown(backup),
                  cause);
}

// The file is kept under a backup name of our own while ReplaceFileW
// works, so that it is never lost should the replacement not take its
// place; the backup goes once the file is whole under its name.
void PutInPlace(PreparedWrite::State& s, Handle& held)
{
    ReleaseReplacement(s);
    const std::wstring backup = Beside(s, NewTemporaryName());
    const bool replaced = ActiveFileCalls().replaceFile(s.target.c_str(), s.tmp.c_str(), backup.c_str());
    const DWORD error = ::GetLastError();
    // Let go before anything moves over the file or deletes it.
    held.reset();
    if (replaced) {
        s.tmp.clear();
        const std::optional<bool> checked = IsCheckedFile(s, backup);
        if (checked == false)
            return PutBackAnotherProgramsFile(s, backup);
        if (checked)
            ::DeleteFileW(backup.c_str());
        return;
    }
    if (!Exists(s.target))
        return PutBackInPlace(s, backup);
    ::DeleteFileW(backup.c_str());
    switch (error) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:  // both kept their names
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
        if (MoveOver(s)) {
            s.tmp.clear();
            return;
        }
        break;
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        s.DropTemporary();
        throw CannotCreate(s.path, kLockedByOtherProgram);
    default:
        ::SetLastError(error);
        break;
    }
    const int cause = LastCause();
    s.DropTemporary();
    throw CannotCreate(s.path, cause);
}

// The journal keeps the write's own copy of the original; when it cannot,
// the copy goes and the file is not written. Returns the record.
unsigned KeepCopyInJournal(const PreparedWrite::State& s, KeptOriginal& kept, std::uint64_t links,
                           ReplacementJournal& journal)
{
    unsigned record = 0;
    try {
        const CheckedOriginal checked{s.stamp.target, s.stamp, links};
        record = journal.Keep({s.stamp.target, checked, s.bytes, &kept.Path(),
                               static_cast<std::uint64_t>(kept.DataStart())});
    } catch (...) {
        kept.Discard();
        throw;
    }
    try {
        journal.Sync();
    } catch (...) {
        journal.NotReplaced(record);
        kept.Discard();
        throw;
    }
    return record;
}

// Overwrites the file where it is, after its original bytes are kept
// durably; if writing fails they are put back, and the copy stays only
// when even that fails, for a later recovery. The file, open without
// sharing from its last check on, is written by no one else meanwhile.
void WriteInPlace(const PreparedWrite::State& s, ReplacementJournal* journal)
{
    if (journal)
        journal->Prepare();
    InPlaceFile file;
    const auto asRead = [&s](HANDLE handle) {
        FileStamp now;
        return StampOfHandle(handle, s.path, now) && SameFile(s.stamp, now);
    };
    if (const int cause = OpenInPlace(s.target, asRead, file); cause != 0)
        throw CannotCreate(s.path, cause);
    BY_HANDLE_FILE_INFORMATION info;
    std::string original;
    if (!::GetFileInformationByHandle(file.file.get(), &info) ||
        !ReadFrom(file.file.get(), 0, static_cast<std::size_t>(s.stamp.size), original))
        throw CannotCreate(s.path, LastCause());
    KeptOriginal kept(s.path, s.stamp.target, IdentityOfHandle(info), original, s.bytes);
    const unsigned record = journal ? KeepCopyInJournal(s, kept, info.nNumberOfLinks, *journal) : 0;
    if (OverwriteAndFlush(file.file.get(), s.bytes)) {
        if (journal)
            journal->Replaced(record);
        kept.Discard();
        return;
    }
    const int cause = LastCause();
    if (OverwriteAndFlush(file.file.get(), original))
        kept.Discard();
    if (journal)
        journal->NotReplaced(record);
    throw StreamWriteError(cause);
}

// A file that does not exist yet has no old content to lose: it is made and
// written directly; on failure it goes again.
void CreateNewFile(const std::string& path, std::string_view bytes)
{
    const std::wstring named = SystemPath(path);
    Handle file(OpenShared(named, GENERIC_WRITE, 0, CREATE_NEW));
    if (!file.valid())
        throw CannotCreate(path, OpenCause(named));
    if (!WriteAll(file.get(), bytes) || !ActiveFileCalls().flushFileBuffers(file.get()) ||
        !::CloseHandle(file.release())) {
        const int cause = LastCause();
        file.reset();
        ::DeleteFileW(named.c_str());
        throw StreamWriteError(cause);
    }
}

}  // namespace

FileReader::FileReader(const std::string& path, FileStamp* stamp) : path_(path), fd_(-1)
{
    const std::wstring named = SystemPath(path);
    Handle file(OpenForReading(named));
    if (!file.valid())
        throw CannotOpen(path, OpenCause(named));
    left_ = SizeToRead(file.get(), path, stamp);
    // The C library's descriptor owns the handle from here on.
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd_ < 0)
        throw CannotOpen(path, EMFILE);
    file.release();
}

FileReader::~FileReader() { ::_close(fd_); }

void AppendFromFile(int fd, std::size_t size, std::string& out, const std::string& path)
{
    if (!AppendUpTo(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), size, out))
        throw CannotOpen(path, LastCause());
}

namespace {

// The file's reparse point as the open handle has it: a link fails (ELOOP);
// any other (a compressed, deduplicated or cloud file) is read through
// the system's filter, by a second handle that must be the same file.
void ReadThroughReparsePoint(Handle& file, const std::wstring& named, const std::string& path)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!ActiveFileCalls().attributeTagOf(file.get(), &tag))
        throw CannotOpen(path, LastCause());
    if (LeadsElsewhere(tag.FileAttributes, tag.ReparseTag))
        throw CannotOpen(path, ELOOP);
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    Handle filtered(OpenForReading(named));
    BY_HANDLE_FILE_INFORMATION held, reopened;
    if (!filtered.valid() || !::GetFileInformationByHandle(file.get(), &held) ||
        !::GetFileInformationByHandle(filtered.get(), &reopened))
        throw CannotOpen(path, LastCause());
    if (IdentityOf(held) != IdentityOf(reopened))
        throw CannotOpen(path, kChangedSinceRead);
    file.reset(filtered.release());
}

}  // namespace

// A link (a reparse point) on the way is refused only at the file itself:
// Windows resolves the directories' before any program sees them. The file
// is opened once, as itself should it be a link, and what is checked is
// the open handle, so that nothing put at its name meanwhile is read.
std::string ReadWholeFileWithoutLinks(const std::string& path, FileStamp& stamp, InodeId& directory)
{
    const std::wstring named = SystemPath(path);
    Handle file(::CreateFileW(named.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        throw CannotOpen(path, OpenCause(named));
    ReadThroughReparsePoint(file, named, path);
    const std::string folder = DirectoryWithSeparator(path);
    const Handle in(::CreateFileW(SystemPath(folder.empty() ? "." : folder).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!in.valid() || !::GetFileInformationByHandle(in.get(), &info))
        throw CannotOpen(path, LastCause());
    directory = IdentityOf(info);
    std::string bytes;
    if (!AppendUpTo(file.get(), SizeToRead(file.get(), path, &stamp), bytes))
        throw CannotOpen(path, LastCause());
    return bytes;
}

PreparedWrite::PreparedWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedWrite::PreparedWrite(PreparedWrite&&) noexcept = default;
PreparedWrite& PreparedWrite::operator=(PreparedWrite&&) noexcept = default;
PreparedWrite::~PreparedWrite() = default;

bool PreparedWrite::Streams() const { return state_->streamed; }

void PreparedWrite::Append(std::string_view piece)
{
    if (state_->way == State::Way::InPlace) {
        state_->gathered += piece;
        return;
    }
    if (!WriteAll(state_->stream.get(), piece)) {
        const int cause = LastCause();
        state_.reset();
        throw StreamWriteError(cause);
    }
    state_->written.Add(piece);
}

void PreparedWrite::Finish()
{
    if (state_->way == State::Way::InPlace)
        return;
    try {
        FlushReplacement(*state_);
    } catch (...) {
        state_.reset();
        throw;
    }
}

PreparedWrite PrepareWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected)
{
    auto s = CheckTarget(path, expected);
    s->bytes = bytes;
    if (s->way == PreparedWrite::State::Way::Replace)
        MakeReplacement(*s);
    return PreparedWrite(std::move(s));
}

PreparedWrite PrepareStreamedFile(const std::string& path, const FileStamp& expected)
{
    auto s = CheckTarget(path, &expected);
    if (s->way != PreparedWrite::State::Way::InPlace)
        OpenReplacement(*s);
    s->streamed = true;
    return PreparedWrite(std::move(s));
}

bool KeepAhead(PreparedWrite&, ReplacementJournal*) { return false; }

void CommitWholeFile(PreparedWrite& write, ReplacementJournal* journal)
{
    const std::unique_ptr<PreparedWrite::State> s = std::move(write.state_);
    if (s->way == PreparedWrite::State::Way::Create)
        return CreateNewFile(s->path, s->bytes);
    if (s->way == PreparedWrite::State::Way::InPlace) {
        if (s->streamed)
            s->bytes = s->gathered;
        return WriteInPlace(*s, journal);
    }
    // Its pieces are made durable before it may replace the file.
    if (!s->flushed)
        FlushReplacement(*s);
    // The journal's slow start must not lie between the last check and the
    // replacement. The check's handle keeps other writers out from the
    // check until the file is replaced, the journal's link and sync too.
    if (journal)
        journal->Prepare();
    Handle held;
    CheckUnchanged(*s, held);
    if (!journal)
        return PutInPlace(*s, held);
    const unsigned record = KeepInJournal(*s, held.get(), *journal);
    try {
        PutInPlace(*s, held);
    } catch (...) {
        if (s->originalAway)
            journal->KeepOriginal(record);
        else
            journal->NotReplaced(record);
        throw;
    }
    journal->Replaced(record);
}

void WriteWholeFile(const std::string& path, std::string_view bytes, const FileStamp* expected,
                    ReplacementJournal* journal)
{
    PreparedWrite write = PrepareWholeFile(path, bytes, expected);
    CommitWholeFile(write, journal);
}

std::optional<FileLook> LookUpFile(const std::string& path)
{
    const Handle file(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return FileLook{IdentityOf(info), (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool IsExistingFile(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace wandlo
