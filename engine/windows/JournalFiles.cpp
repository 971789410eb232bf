/*
 * Does the journal's work on the disk: finds and makes its directories, appends to and reads its
 * manifests, and keeps originals by hard link or by copy. Paths arrive in the code page in force
 * and are widened just before a system call. Both ways of keeping compare volume and file index
 * with what was checked earlier, because a path may have come to name another file since. Where a
 * failure is reported through errno or an exception, its cause is taken from the system's last
 * error, so it must be fetched before another call can overwrite it.
 */
#include "engine/platform/JournalFiles.h"

#include "engine/base/CodePage.h"
#include "engine/journal/JournalStore.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/FileStamp.h"
#include "engine/platform/OwnFolders.h"
#include "engine/platform/WideNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace wandlo {
namespace {

// ReadFile and WriteFile take a 32-bit count, so longer data goes in pieces of at most 1 GiB.
constexpr std::size_t kMostPerCall = 1u << 30;

// Whether `path` names the file `checked` describes, links not followed.
bool NamesFile(const std::string& path, const FileStamp& checked)
{
    // Asks for attributes only and shares everything, so the file opens even while others use it.
    // Just volume and file index are compared: making a hard link can itself change the file's
    // time of change.
    const Handle file(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp stamp;
    return file.valid() && StampOfHandle(file.get(), path, stamp) && stamp.device == checked.device &&
           stamp.inode == checked.inode;
}

// `size` is an upper bound, not a promise: `out` is cut to what was really read, so a file that
// shrank, or a caller that asks for more than is there, still succeeds.
bool ReadAll(HANDLE file, std::uint64_t size, std::string& out)
{
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min(out.size() - done, kMostPerCall));
        if (!::ReadFile(file, out.data() + done, ask, &n, nullptr))
            return false;
        // A successful read of no bytes is the end of the file.
        if (n == 0)
            break;
        done += n;
    }
    out.resize(done);
    return true;
}

bool WriteAll(HANDLE file, std::string_view bytes)
{
    const auto& writeFile = ActiveFileCalls().writeFile;
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!writeFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMostPerCall)), &n))
            return false;
        // A short write is no failure; the loop goes on with the rest. On a real failure, what was
        // written before it stays in the file.
        bytes.remove_prefix(n);
    }
    return true;
}

// FILETIME counts 100 ns since 1601.
std::int64_t SecondsSinceEpoch(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 11644473600 seconds lie between 1601 and 1970, so 116444736000000000 ticks give 0. The cast
    // to signed comes before the subtraction, which lets earlier times become negative.
    return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600;
}

std::string Said(std::string_view before, const std::string& path, std::string_view after)
{
    // Only the fixed texts are UTF-8 and need converting; `path` is already in the code page.
    const CodePage& cp = ActiveCodePage();
    return cp.FromUtf8(before) + path + cp.FromUtf8(after);
}

}  // namespace

bool OpenJournalDirectory(const std::string& directory, bool make, std::string& problem)
{
    if (directory.empty()) {
        problem = ActiveCodePage().FromUtf8(
            "Das Journal hat kein Verzeichnis: der Ordner der lokalen Anwendungsdaten (LOCALAPPDATA) fehlt, "
            "oder sein Name lässt sich in der Codepage nicht schreiben");
        return false;
    }
    return OpenOwnFolders(directory, make, problem);
}

bool IsAbsolutePath(const std::string& path)
{
    // "C:\x" and "\\server\share" pass. "C:x" and "\x" do not, since they depend on the current
    // directory or drive.
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return (path.size() >= 3 && path[1] == ':' && separator(path[2])) ||
           (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    // A root such as "C:\" already ends in its separator and gives "C:\name", not a doubled one.
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/'))
        return directory + name;
    return directory + '\\' + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    // "C:\logs\a.txt" gives "C:\logs" and "a.txt", while "C:\a.txt" keeps "C:\" because a bare
    // "C:" would mean the drive's current directory. A plain name gets ".".
    std::string directory = DirectoryWithSeparator(path);
    // The separator goes, unless it is a root's ("C:\", "\", or "C:").
    if (directory.empty())
        directory = ".";
    else if (directory.size() > 1 && directory.back() != ':' && directory[directory.size() - 2] != ':')
        directory.pop_back();
    return {directory, NameOf(path)};
}

std::string ResolvedDirectory(const std::string& directory)
{
    const std::wstring named = WideOf(directory);
    // Resolves against the current directory by text alone; nothing needs to exist. The first call
    // returns the size with the terminating zero, the second the length without it. Whatever fails
    // here, the directory comes back as it was given.
    const DWORD size = ::GetFullPathNameW(named.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return directory;
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(named.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return directory;
    full.resize(got);
    // Drops a trailing separator but leaves "C:\", three characters long, whole.
    if (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    bool lossless = false;
    std::string resolved = BytesOf(full, &lossless);
    return lossless ? resolved : directory;
}

// The wide paths, as the library's narrow ones would be spelled in the
// system's ANSI code page, not in the code page in force.
std::vector<std::string> NamesIn(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    // If the directory cannot be opened, `error` takes the cause and the loop has nothing to
    // visit: the caller gets an empty list, the same as for an empty directory.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SystemPath(directory)), error)) {
        bool lossless = false;
        std::string name = BytesOf(entry.path().filename().wstring(), &lossless);
        // A name the code page cannot spell is none of the journal's.
        if (lossless)
            names.push_back(std::move(name));
    }
    return names;
}

namespace {

// Removes the tree at `path`, best effort. A link (a reparse point: a
// junction, a symbolic link) is removed itself, never entered: what it
// leads to is none of the journal's.
void RemoveWideTree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Windows refuses to delete a read-only file, so the attribute goes first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // A symbolic link to a file lacks the directory attribute and ends here too; DeleteFileW
    // removes the link, not its target.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(path.c_str());
        return;
    }
    // For a link to a directory the search is skipped and RemoveDirectoryW takes away the link
    // alone. A real directory must be emptied first, so one entry that cannot be deleted keeps all
    // its parents in place.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // Without this test the recursion would enter the same directory again or climb
                // out of the tree.
                if (name != L"." && name != L"..")
                    RemoveWideTree(path + L"\\" + name);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace

void RemoveTree(const std::string& path) { RemoveWideTree(SystemPath(path)); }

bool RenameDirectory(const std::string& from, const std::string& to)
{
    // An existing `to` is not replaced. Write-through makes the call return only once the move has
    // reached the disk.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    errno = LastCause();
    return false;
}

std::string JournalStateDirectory() { return LocalStateDirectory(); }

std::optional<EntryFacts> EntryAt(const std::string& path)
{
    // Backup semantics are needed to open a directory at all, and the reparse flag makes a link
    // show itself instead of its target.
    const Handle entry(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &info) ||
        !ActiveFileCalls().attributeTagOf(entry.get(), &tag))
        return std::nullopt;
    EntryFacts facts;
    facts.id = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // A reparse point other than a link (a compressed, deduplicated or
    // cloud file) is the file itself.
    const bool link = LeadsElsewhere(tag.FileAttributes, tag.ReparseTag);
    facts.directory = !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A link is neither directory nor regular here. The disk test keeps pipes and devices from
    // passing as files.
    facts.regular = !link && !facts.directory && ::GetFileType(entry.get()) == FILE_TYPE_DISK;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.links = info.nNumberOfLinks;
    facts.modified = SecondsSinceEpoch(info.ftLastWriteTime);
    return facts;
}

bool ManifestFile::Create(const std::string& path)
{
    // CREATE_NEW refuses a manifest that already exists. Append access without write access puts
    // each write at the end. Sharing only reading keeps other writers out while the handle is
    // open, and ManifestHeld relies on that conflict.
    file_.reset(::CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileStamp stamp;
    if (!file_.valid() || !StampOfHandle(file_.get(), path, stamp)) {
        errno = LastCause();
        return false;
    }
    device_ = stamp.device;
    return true;
}

bool ManifestFile::Append(std::string_view bytes)
{
    // Hands the bytes to the system only; they are sure to be on the disk after SyncData. A failed
    // append may have left a part of them.
    if (WriteAll(file_.get(), bytes))
        return true;
    errno = LastCause();
    return false;
}

bool ManifestFile::SyncData()
{
    if (ActiveFileCalls().flushFileBuffers(file_.get()))
        return true;
    errno = LastCause();
    return false;
}

// FlushFileBuffers writes data and metadata alike, so there is no lighter sync to tell apart.
bool ManifestFile::Sync() { return SyncData(); }

std::uint64_t ManifestFile::Size() const
{
    LARGE_INTEGER size;
    // 0 also stands for a size that could not be read.
    return ::GetFileSizeEx(file_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool ManifestHeld(const std::string& path)
{
    // This open does not share writing, so it collides with the append handle of a running
    // ManifestFile and fails with a sharing violation. Any other failure, a missing file included,
    // counts as not held.
    const Handle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::optional<InodeId> DirectoryOfOriginal(const CheckedOriginal& file)
{
    const std::string folder = DirectoryWithSeparator(file.path);
    // No access rights are needed to ask for the identity. Links are followed here, so a folder
    // reached through a junction gives the identity of the real directory.
    const Handle directory(::CreateFileW(SystemPath(folder.empty() ? "." : folder).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!directory.valid() || !::GetFileInformationByHandle(directory.get(), &info))
        return std::nullopt;
    return InodeId{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

namespace {

// Undo finds a file only by its absolute path, which the code page may not
// be able to spell (the file's is then as the run named it): a file it
// could not find is not kept, so it is not replaced.
void CheckAbsolute(const std::string& target)
{
    if (!IsAbsolutePath(target))
        throw Failure(Said("Das Original von ", target,
                           " kann nicht im Journal aufbewahrt werden: der absolute Pfad seines Verzeichnisses lässt "
                           "sich in der Codepage nicht schreiben"));
}

}  // namespace

bool LinkChecked(const Original& from, const std::string& to)
{
    CheckAbsolute(from.target);
    // False means that no link could be made, and the caller may copy instead. A link to the wrong
    // file throws, as a copy from the same path would be no better.
    if (!ActiveFileCalls().createHardLink(SystemPath(to).c_str(), SystemPath(from.path).c_str()))
        return false;
    // The link is made by name, so only a look at the result shows which file it caught. A wrong
    // one is removed before the throw; cause 0 says that no system call failed.
    if (!NamesFile(to, from.checked)) {
        ::DeleteFileW(SystemPath(to).c_str());
        throw CannotKeep(from.target, 0);
    }
    return true;
}

// Read sharing no writing, so nobody writes it meanwhile (deleting is
// shared with the write's own handle on it); written with no sharing, so
// nobody sees it half written.
void CopyChecked(const Original& from, const std::string& to)
{
    CheckAbsolute(from.target);
    const Handle in(::CreateFileW(SystemPath(from.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FileStamp stamp;
    if (!in.valid() || !StampOfHandle(in.get(), from.path, stamp))
        throw CannotKeep(from.target, LastCause());
    // Checked on the open handle, so the bytes read below come from this very file even if the
    // path is renamed meanwhile.
    if (stamp.device != from.checked.device || stamp.inode != from.checked.inode)
        throw CannotKeep(from.target, 0);
    std::string bytes;
    if (!ReadAll(in.get(), static_cast<std::uint64_t>(stamp.size), bytes))
        throw CannotKeep(from.target, LastCause());
    const std::wstring copy = SystemPath(to);
    // CREATE_NEW fails rather than overwrite something already kept under that name.
    Handle out(::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid())
        throw CannotKeep(from.target, LastCause());
    if (!WriteAll(out.get(), bytes) || !ActiveFileCalls().flushFileBuffers(out.get())) {
        // The cause is saved before closing and deleting can change the last error. The handle
        // must close first: it shares nothing, so the deletion would be refused while it is open.
        const int cause = LastCause();
        out.reset();
        ::DeleteFileW(copy.c_str());
        throw CannotKeep(from.target, cause);
    }
}

std::uint64_t KeepWriteCopy(const std::string& copy, const std::string& target, std::uint64_t journalDevice,
                            const std::string& to)
{
    const std::optional<EntryFacts> facts = EntryAt(copy);
    if (!facts || !facts->regular)
        throw CannotKeep(target, facts ? 0 : LastCause());
    // The times stay unset, since linking and copying compare volume and file index only.
    FileStamp checked;
    checked.device = facts->id.device;
    checked.inode = facts->id.inode;
    checked.size = static_cast<std::int64_t>(facts->size);
    const Original from{copy, checked, target};
    // Hard links cannot cross volumes, so a copy on another volume is duplicated at once. On the
    // same volume duplication is the fallback when linking returns false; an exception from
    // LinkChecked passes through.
    if (facts->id.device != journalDevice || !LinkChecked(from, to))
        CopyChecked(from, to);
    return facts->size;
}

// Shared for writing too: the run may be under way.
ManifestRead ReadManifestFile(const std::string& path, std::string& text, int& cause)
{
    // The two flags let links and directories open as themselves, so they can be told apart below
    // instead of failing or being followed.
    const Handle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
    if (!file.valid()) {
        cause = LastCause();
        return cause == ENOENT ? ManifestRead::Missing : ManifestRead::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file.get(), &info))
        return ManifestRead::NotFile;
    // Tested before the directory attribute, because a junction carries both.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return ManifestRead::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return ManifestRead::NotFile;
    // Reads up to the size seen a moment ago; lines a running write appends after that are left
    // out.
    if (!ReadAll(file.get(), (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, text)) {
        cause = LastCause();
        return ManifestRead::Unreadable;
    }
    return ManifestRead::Read;
}

bool ManifestTail(const std::string& path, std::size_t most, std::string& tail, std::uint64_t& size)
{
    const Handle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length;
    if (!file.valid() || !::GetFileSizeEx(file.get(), &length))
        return false;
    size = static_cast<std::uint64_t>(length.QuadPart);
    LARGE_INTEGER from;
    // With 1000 bytes and `most` 300 reading starts at 700; with 200 bytes it starts at 0 and
    // ReadAll stops at the end.
    from.QuadPart = size > most ? static_cast<LONGLONG>(size - most) : 0;
    // A failed read still returns true: `size` is valid, only the tail is empty.
    if (!::SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN) || !ReadAll(file.get(), most, tail))
        tail.clear();
    return true;
}

bool MakeNewDirectory(std::string& path)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The last six characters of `path` are placeholders to be overwritten, so it must have at
    // least six. The caller finds the chosen name in `path`.
    const std::size_t start = path.size() - 6;
    for (int tries = 0; tries < 100; ++tries) {
        // The subtraction leaves out the terminating zero, so the index runs from 0 to 35.
        for (std::size_t i = start; i < path.size(); ++i)
            path[i] = kLetters[random() % (sizeof kLetters - 1)];
        if (::CreateDirectoryW(SystemPath(path).c_str(), nullptr))
            return true;
        // Only a taken name is worth another try; a missing parent or denied access would fail
        // each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    errno = LastCause();
    return false;
}

bool RemoveFile(const std::string& path)
{
    const std::wstring named = SystemPath(path);
    // Success means that nothing is found at the path afterwards, so a file already gone counts as
    // removed.
    return ::DeleteFileW(named.c_str()) || ::GetFileAttributesW(named.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void RemoveEmptyDirectory(const std::string& path) { ::RemoveDirectoryW(SystemPath(path).c_str()); }

// Without MOVEFILE_REPLACE_EXISTING the move never replaces anything.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    // Moving to another volume fails as well, since copying is not allowed by the flags.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = LastCause();
    return -1;
}

std::uint64_t FreeSpace(const std::string& directory)
{
    ULARGE_INTEGER available;
    // Asks for what is available to the calling user, which a quota can make less than the free
    // space of the disk. 0 also means that it could not be found out.
    if (!::GetDiskFreeSpaceExW(SystemPath(directory).c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

}  // namespace wandlo
