#include "engine/platform/JournalFiles.h"

#include "engine/base/CodePage.h"
#include "engine/journal/JournalStore.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/FileStamp.h"
#include "engine/platform/WideNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <aclapi.h>
#include <knownfolders.h>
#include <memory>
#include <random>
#include <shlobj.h>

namespace wandlo {
namespace {

constexpr std::size_t kMostPerCall = 1u << 30;

// Whether `path` names the file `checked` describes, links not followed.
bool NamesFile(const std::string& path, const FileStamp& checked)
{
    const Handle file(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp stamp;
    return file.valid() && StampOfHandle(file.get(), path, stamp) && stamp.device == checked.device &&
           stamp.inode == checked.inode;
}

bool ReadAll(HANDLE file, std::uint64_t size, std::string& out)
{
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD n = 0;
        const auto ask = static_cast<DWORD>(std::min(out.size() - done, kMostPerCall));
        if (!::ReadFile(file, out.data() + done, ask, &n, nullptr))
            return false;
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
        bytes.remove_prefix(n);
    }
    return true;
}

// FILETIME counts 100 ns since 1601.
std::int64_t SecondsSinceEpoch(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600;
}

std::string Said(std::string_view before, const std::string& path, std::string_view after)
{
    const CodePage& cp = ActiveCodePage();
    return cp.FromUtf8(before) + path + cp.FromUtf8(after);
}

// One of the process token's SIDs (TokenUser or TokenOwner), copied.
std::unique_ptr<BYTE[]> TokenSid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    const Handle held(token);
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    auto info = std::make_unique<BYTE[]>(size);
    if (size == 0 || !::GetTokenInformation(token, which, info.get(), size, &size))
        return nullptr;
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(info.get())->Owner;
    const DWORD length = ::GetLengthSid(sid);
    auto copy = std::make_unique<BYTE[]>(length);
    if (!::CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}

// Whether the user owns `directory`: its owner is the user, or the owner
// the system gives what the user makes.
bool IsOwnedByUser(const std::string& directory)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(SystemPath(directory).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner})
        if (const auto sid = TokenSid(which); sid && owner && ::EqualSid(owner, sid.get()))
            return true;
    return false;
}

// What is wrong with the journal's own directory `directory`, made first
// when missing and `make` is set: "" when nothing; `missing` when it is
// not there.
std::string OwnDirectoryProblem(const std::string& directory, bool make, bool& missing)
{
    const std::wstring named = SystemPath(directory);
    DWORD attributes = ::GetFileAttributesW(named.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && make && ::CreateDirectoryW(named.c_str(), nullptr))
        attributes = ::GetFileAttributesW(named.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        missing = !make && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
        if (missing)
            return "";
        const char* const why = make ? " kann nicht angelegt werden: " : " kann nicht geöffnet werden: ";
        return Said("Verzeichnis ", directory, why) + CauseText(CauseOf(error), !make);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Said("Verzeichnis ", directory, " ist eine Verknüpfung (Analysepunkt), kein eigenes Verzeichnis");
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Said("", directory, " ist kein Verzeichnis");
    if (!IsOwnedByUser(directory))
        return Said("Verzeichnis ", directory, " gehört einem anderen Benutzer");
    return "";
}

}  // namespace

bool OpenJournalDirectory(const std::string& directory, bool make, std::string& problem)
{
    const std::string above = SplitPath(directory).first;
    for (const std::string& own : {above, directory}) {
        bool missing = false;
        problem = OwnDirectoryProblem(own, make, missing);
        if (missing || !problem.empty())
            return false;
    }
    return true;
}

bool IsAbsolutePath(const std::string& path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    return (path.size() >= 3 && path[1] == ':' && separator(path[2])) ||
           (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/'))
        return directory + name;
    return directory + '\\' + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& path)
{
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
    const DWORD size = ::GetFullPathNameW(named.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return directory;
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(named.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return directory;
    full.resize(got);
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
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SystemPath(directory)), error)) {
        bool lossless = false;
        std::string name = BytesOf(entry.path().filename().wstring(), &lossless);
        // A name the code page cannot spell is none of the journal's.
        if (lossless)
            names.push_back(std::move(name));
    }
    return names;
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(SystemPath(path)), ignored);
}

bool RenameDirectory(const std::string& from, const std::string& to)
{
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    errno = LastCause();
    return false;
}

std::string JournalStateDirectory()
{
    std::wstring base;
    if (const wchar_t* set = ::_wgetenv(L"LOCALAPPDATA"); set && (set[0] == L'\\' || (set[0] && set[1] == L':')))
        base = set;
    else if (wchar_t* known = nullptr; ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
        base = known;
        ::CoTaskMemFree(known);
    } else {
        ::CoTaskMemFree(known);
        return {};
    }
    if (base.back() != L'\\')
        base += L'\\';
    return BytesOf(base + L"Wandlo");
}

std::optional<EntryFacts> EntryAt(const std::string& path)
{
    const Handle entry(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &info))
        return std::nullopt;
    EntryFacts facts;
    facts.id = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    const bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    facts.directory = !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    facts.regular = !link && !facts.directory && ::GetFileType(entry.get()) == FILE_TYPE_DISK;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.links = info.nNumberOfLinks;
    facts.modified = SecondsSinceEpoch(info.ftLastWriteTime);
    return facts;
}

bool ManifestFile::Create(const std::string& path)
{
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

bool ManifestFile::Sync() { return SyncData(); }

std::uint64_t ManifestFile::Size() const
{
    LARGE_INTEGER size;
    return ::GetFileSizeEx(file_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool ManifestHeld(const std::string& path)
{
    const Handle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::optional<InodeId> DirectoryOfOriginal(const CheckedOriginal& file)
{
    const std::string folder = DirectoryWithSeparator(file.path);
    const Handle directory(::CreateFileW(SystemPath(folder.empty() ? "." : folder).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!directory.valid() || !::GetFileInformationByHandle(directory.get(), &info))
        return std::nullopt;
    return InodeId{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool LinkChecked(const Original& from, const std::string& to)
{
    if (!ActiveFileCalls().createHardLink(SystemPath(to).c_str(), SystemPath(from.path).c_str()))
        return false;
    if (!NamesFile(to, from.checked)) {
        ::DeleteFileW(SystemPath(to).c_str());
        throw CannotKeep(from.target, 0);
    }
    return true;
}

// Read with read sharing only, so nobody writes it meanwhile; written with
// none, so nobody sees it half written.
void CopyChecked(const Original& from, const std::string& to)
{
    const Handle in(::CreateFileW(SystemPath(from.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FileStamp stamp;
    if (!in.valid() || !StampOfHandle(in.get(), from.path, stamp))
        throw CannotKeep(from.target, LastCause());
    if (stamp.device != from.checked.device || stamp.inode != from.checked.inode)
        throw CannotKeep(from.target, 0);
    std::string bytes;
    if (!ReadAll(in.get(), static_cast<std::uint64_t>(stamp.size), bytes))
        throw CannotKeep(from.target, LastCause());
    const std::wstring copy = SystemPath(to);
    Handle out(::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid())
        throw CannotKeep(from.target, LastCause());
    if (!WriteAll(out.get(), bytes) || !ActiveFileCalls().flushFileBuffers(out.get())) {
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
    FileStamp checked;
    checked.device = facts->id.device;
    checked.inode = facts->id.inode;
    checked.size = static_cast<std::int64_t>(facts->size);
    const Original from{copy, checked, target};
    if (facts->id.device != journalDevice || !LinkChecked(from, to))
        CopyChecked(from, to);
    return facts->size;
}

// Shared for writing too: the run may be under way.
ManifestRead ReadManifestFile(const std::string& path, std::string& text, int& cause)
{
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
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return ManifestRead::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return ManifestRead::NotFile;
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
    from.QuadPart = size > most ? static_cast<LONGLONG>(size - most) : 0;
    if (!::SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN) || !ReadAll(file.get(), most, tail))
        tail.clear();
    return true;
}

bool MakeNewDirectory(std::string& path)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t start = path.size() - 6;
    for (int tries = 0; tries < 100; ++tries) {
        for (std::size_t i = start; i < path.size(); ++i)
            path[i] = kLetters[random() % (sizeof kLetters - 1)];
        if (::CreateDirectoryW(SystemPath(path).c_str(), nullptr))
            return true;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    errno = LastCause();
    return false;
}

void RemoveFile(const std::string& path) { ::DeleteFileW(SystemPath(path).c_str()); }

void RemoveEmptyDirectory(const std::string& path) { ::RemoveDirectoryW(SystemPath(path).c_str()); }

// Without MOVEFILE_REPLACE_EXISTING the move never replaces anything.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = LastCause();
    return -1;
}

std::uint64_t FreeSpace(const std::string& directory)
{
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(SystemPath(directory).c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

}  // namespace wandlo
