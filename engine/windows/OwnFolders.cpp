// The program's own folders on Windows, trusted as ssh trusts ~/.ssh:
// each the user's, no reparse point, and with an access list that lets
// no one else add, remove or rename what it holds.
#include "engine/platform/OwnFolders.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"

#include <aclapi.h>
#include <algorithm>
#include <knownfolders.h>
#include <memory>
#include <shlobj.h>
#include <vector>

namespace wandlo {
namespace {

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

// The SIDs that may write the journal's directories: the user's, and the
// system's and the administrators', who may anyway.
std::vector<std::unique_ptr<BYTE[]>> TrustedSids()
{
    std::vector<std::unique_ptr<BYTE[]>> sids;
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner})
        if (auto sid = TokenSid(which))
            sids.push_back(std::move(sid));
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        auto sid = std::make_unique<BYTE[]>(size);
        if (::CreateWellKnownSid(type, nullptr, sid.get(), &size))
            sids.push_back(std::move(sid));
    }
    return sids;
}

// Whether an entry of `directory`'s access list lets anyone but the
// trusted add, remove or rename entries in it, or change who may: a
// directory without a list lets everyone.
bool OthersMayWrite(const std::string& directory)
{
    constexpr ACCESS_MASK kWriting = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(SystemPath(directory).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
    if (!acl)
        return true;
    const std::vector<std::unique_ptr<BYTE[]>> trusted = TrustedSids();
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(acl, i, &entry))
            return true;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Only what grants access to the directory itself counts.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE) ||
            !(allowed->Mask & kWriting))
            continue;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (std::none_of(trusted.begin(), trusted.end(), [sid](const auto& own) { return ::EqualSid(sid, own.get()); }))
            return true;
    }
    return false;
}

// Makes `directory` for the trusted alone: its access list, not inherited
// from above, and passed on to what is made in it, lets only them in.
bool MakeOwnDirectory(const std::wstring& directory)
{
    const std::vector<std::unique_ptr<BYTE[]>> trusted = TrustedSids();
    DWORD size = sizeof(ACL);
    for (const auto& sid : trusted)
        size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE)) + ::GetLengthSid(sid.get());
    auto list = std::make_unique<BYTE[]>(size);
    const auto acl = reinterpret_cast<PACL>(list.get());
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeAcl(acl, size, ACL_REVISION) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
        return false;
    for (const auto& sid : trusted)
        if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                     sid.get()))
            return false;
    if (!::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return ::CreateDirectoryW(directory.c_str(), &attributes);
}

// What is wrong with the journal's own directory `directory`, made first
// when missing and `make` is set: "" when nothing; `missing` when it is
// not there.
std::string OwnDirectoryProblem(const std::string& directory, bool make, bool& missing)
{
    const std::wstring named = SystemPath(directory);
    DWORD attributes = ::GetFileAttributesW(named.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && make && MakeOwnDirectory(named))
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
    if (OthersMayWrite(directory))
        return Said("In das Verzeichnis ", directory, " dürfen auch andere Benutzer schreiben");
    return "";
}

// `path` in the code page: by its long name where the code page can spell
// it, else by the short names of the folders that exist (the Wandlo folder
// may not yet); "" when neither can.
std::string SpelledPath(const std::wstring& path)
{
    bool lossless = false;
    std::string spelled = BytesOf(path, &lossless);
    if (lossless)
        return spelled;
    const auto [above, name] = std::pair{path.substr(0, path.find_last_of(L'\\') + 1),
                                         path.substr(path.find_last_of(L'\\') + 1)};
    const DWORD need = ::GetShortPathNameW(above.c_str(), nullptr, 0);
    std::wstring shortAbove(need, L'\0');
    const DWORD got = need ? ::GetShortPathNameW(above.c_str(), shortAbove.data(), need) : 0;
    if (got == 0 || got >= need)
        return {};
    shortAbove.resize(got);
    spelled = BytesOf(shortAbove + name, &lossless);
    return lossless ? spelled : std::string{};
}

}  // namespace

std::string LocalStateDirectory()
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
    return SpelledPath(base + L"Wandlo");
}

bool OpenOwnFolders(const std::string& directory, bool make, std::string& problem)
{
    const std::string above = directory.substr(0, directory.find_last_of("\\/"));
    for (const std::string& own : {above, directory}) {
        bool missing = false;
        problem = OwnDirectoryProblem(own, make, missing);
        if (missing || !problem.empty())
            return false;
    }
    return true;
}

}  // namespace wandlo
