// The Windows journal where another program, the file system or the
// system's names get in its way: it never keeps a second name of a file
// it did not replace, never gives up the only copy of an original, never
// deletes what another program saved, and never follows a link out of its
// own directories.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/Journal.h"
#include "engine/journal/JournalStore.h"
#include "engine/journal/Undo.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/JournalFiles.h"
#include "engine/platform/WideNames.h"
#include "support/TempDir.h"

#include <aclapi.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>
#include <sddl.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class WindowsJournalSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        place.directory = state.path() + "\\Wandlo\\runs";
        place.limit = 1u << 20;
    }
    void TearDown() override
    {
        ActiveFileCalls() = SystemFileCalls();
        SetActiveCodePage(codePage_);
    }

    std::unique_ptr<RunJournal> Start()
    {
        std::string warning;
        std::unique_ptr<RunJournal> journal = RunJournal::Start(place, kNoProject, 100, warning);
        EXPECT_TRUE(journal) << warning;
        return journal;
    }

    // Reads `path` and writes it journaled; the failure's cause, or -1
    // when the write succeeded.
    static int WriteJournaled(const std::string& path, RunJournal& journal)
    {
        FileStamp stamp;
        ReadWholeFile(path, &stamp);
        try {
            WriteWholeFile(path, "neu", &stamp, &journal);
        } catch (const Failure& failure) {
            return failure.Cause();
        }
        return -1;
    }

    std::string Manifest(unsigned number) const { return ReadBytes(RunDirectory(place.directory, number) + "\\manifest"); }

    TempDir files;
    TempDir state;
    JournalPlace place;

private:
    const CodePageId codePage_ = ActiveCodePage().Id();
};

// Another program holds the file open and lets others only read it: the
// file is refused as locked before the journal links it, so it keeps one
// name, and once the other program lets go it can be written again.
TEST_F(WindowsJournalSafetyTest, ALockedFileIsRefusedBeforeTheJournalGivesItASecondName)
{
    const std::string a = files.Write("a.txt", "alt");
    HANDLE other =
        ::CreateFileW(Wide(a).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::unique_ptr<RunJournal> journal = Start();
    EXPECT_EQ(WriteJournaled(a, *journal), kLockedByOtherProgram);
    journal->Finish(0);
    EXPECT_EQ(EntryAt(a)->links, 1u);
    ::CloseHandle(other);
    EXPECT_EQ(ReadBytes(a), "alt");
    FileStamp stamp;
    ReadWholeFile(a, &stamp);
    WriteWholeFile(a, "neu", &stamp, nullptr);
    EXPECT_EQ(ReadBytes(a), "neu");
}

// The journal's link to an original whose file was not replaced cannot be
// removed while another program holds it open: the record stays until it
// is gone, and is given up only with the link, at the latest when the run
// ends.
TEST_F(WindowsJournalSafetyTest, AnOriginalIsGivenUpOnlyOnceItsLinkIsGone)
{
    for (const bool releasedBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(releasedBeforeTheEnd ? "released before the run ends" : "held past the run's end");
        TempDir dir;
        const std::string a = dir.Write("a.txt", "alt");
        HANDLE other = INVALID_HANDLE_VALUE;
        // Refused: the replacement takes no place; meanwhile another
        // program opens the file without sharing its deletion.
        ActiveFileCalls().replaceFile = [](const wchar_t*, const wchar_t*, const wchar_t*) {
            ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
            return FALSE;
        };
        ActiveFileCalls().moveFileEx = [&](const wchar_t*, const wchar_t* target, DWORD) {
            other = ::CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        };
        std::unique_ptr<RunJournal> journal = Start();
        ASSERT_TRUE(journal);
        EXPECT_NE(WriteJournaled(a, *journal), -1);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(EntryAt(a)->links, 2u);
        if (releasedBeforeTheEnd)
            ::CloseHandle(other);
        journal->Finish(0);
        const std::string manifest = Manifest(JournalRunNumbers(place.directory).back());
        const std::optional<JournalRun> run = ReadJournalRun(place.directory, JournalRunNumbers(place.directory).back());
        ASSERT_TRUE(run);
        if (releasedBeforeTheEnd) {
            EXPECT_NE(manifest.find("drop\t0"), std::string::npos) << manifest;
            EXPECT_TRUE(run->files.empty());
            EXPECT_EQ(EntryAt(a)->links, 1u);
        } else {
            // Still a second name of the file: the manifest says so.
            EXPECT_EQ(manifest.find("drop\t0"), std::string::npos) << manifest;
            ASSERT_EQ(run->files.size(), 1u);
            EXPECT_EQ(EntryAt(run->files[0].kept)->id, EntryAt(a)->id);
            ::CloseHandle(other);
        }
        EXPECT_EQ(ReadBytes(a), "alt");
        ActiveFileCalls() = SystemFileCalls();
    }
}

// A relative entry whose current directory the code page cannot spell
// cannot be recorded as an absolute path: the file is not replaced, as a
// run that could not be undone is none to make.
TEST_F(WindowsJournalSafetyTest, ARelativeEntryInADirectoryOutsideTheCodePageIsNotReplaced)
{
    SetActiveCodePage(CodePageId::Windows1252);
    const std::wstring dir = Wide(files.path()) + L"\\\u0416";
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
    wchar_t was[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, was), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
    test::WriteBytes("sub\\a.txt", "alt");
    std::unique_ptr<RunJournal> journal = Start();
    const int cause = WriteJournaled("sub\\a.txt", *journal);
    journal->Finish(1);
    const std::string after = ReadBytes("sub\\a.txt");
    ::SetCurrentDirectoryW(was);
    EXPECT_NE(cause, -1);
    EXPECT_EQ(after, "alt");
    for (const unsigned number : JournalRunNumbers(place.directory))
        EXPECT_TRUE(InspectJournalRun(place.directory, number).damage.empty());
}

// %LOCALAPPDATA% under a name the code page cannot spell: the journal's
// place is spelled another way that leads there (the short name); where
// there is none (the folder is missing), the journal is refused with a
// message that says so, never with a path that does not exist.
TEST_F(WindowsJournalSafetyTest, AStateDirectoryOutsideTheCodePageIsSpelledSoItIsFound)
{
    SetActiveCodePage(CodePageId::Windows1252);
    wchar_t was[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"LOCALAPPDATA", was, MAX_PATH);
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the folder exists" : "the folder is missing");
        const std::wstring dir = Wide(state.path()) + (exists ? L"\\\u0416enja" : L"\\\u0416weg");
        if (exists) {
            ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
        }
        _wputenv((L"LOCALAPPDATA=" + dir).c_str());
        std::string warning;
        const JournalPlace found = DefaultJournalPlace(warning);
        std::string problem;
        const bool opened = OpenJournalDirectory(found.directory, true, problem);
        _wputenv((std::wstring(L"LOCALAPPDATA=") + was).c_str());
        EXPECT_EQ(found.directory.find('?'), std::string::npos) << found.directory;
        EXPECT_EQ(opened, exists) << problem;
        if (!exists) {
            EXPECT_NE(problem.find("LOCALAPPDATA"), std::string::npos) << problem;
            continue;
        }
        // The place found is the folder named, by whatever spelling.
        const Handle there(::CreateFileW((dir + L"\\Wandlo\\runs").c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        EXPECT_TRUE(there.valid());
    }
}

// ReplaceFileW moved the file to its backup name and failed (error 1177),
// and neither the replacement nor the file can be moved to the file's
// name: the journal keeps its original, as nothing else records where
// the file went.
TEST_F(WindowsJournalSafetyTest, AnOriginalThatLeftItsNameIsKept)
{
    const std::string a = files.Write("a.txt", "alt");
    ActiveFileCalls().replaceFile = [](const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
        ::MoveFileExW(replaced, backup, 0);
        ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    };
    ActiveFileCalls().moveFileEx = [](const wchar_t*, const wchar_t*, DWORD) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    std::unique_ptr<RunJournal> journal = Start();
    EXPECT_NE(WriteJournaled(a, *journal), -1);
    journal->Finish(0);
    const std::optional<JournalRun> run = ReadJournalRun(place.directory, 1);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->files.size(), 1u);
    EXPECT_EQ(ReadBytes(run->files[0].kept), "alt");
}

// Between the last check and the replacement another program saves the
// file as editors do: it renames the file away (the check's handle shares
// that, as ReplaceFileW needs it) and puts its new file at the name. Where
// ReplaceFileW then moves that file to the backup name, it is put back, not
// deleted; where ReplaceFileW fails and the replacement would be moved
// over the file, the file is seen to be another first. Either way the
// write is refused as the file changed since it was read.
TEST_F(WindowsJournalSafetyTest, AFileSavedByAnotherProgramDuringTheReplacementIsKept)
{
    struct Case {
        const char* name;
        DWORD replaceError;  // ERROR_SUCCESS: ReplaceFileW itself
    };
    for (const Case& c : {Case{"ReplaceFileW", ERROR_SUCCESS},
                          Case{"moved over after error 1176", ERROR_UNABLE_TO_MOVE_REPLACEMENT}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string a = dir.Write("a.txt", "alt");
        const std::string saved = dir.Write("editor.tmp", "FREMD");
        const std::string away = dir / "a.txt.bak";
        ActiveFileCalls().replaceFile = [&](const wchar_t* replaced, const wchar_t* replacement,
                                            const wchar_t* backup) {
            ::MoveFileExW(replaced, Wide(away).c_str(), 0);
            ::MoveFileExW(Wide(saved).c_str(), replaced, 0);
            if (c.replaceError == ERROR_SUCCESS)
                return SystemFileCalls().replaceFile(replaced, replacement, backup);
            ::SetLastError(c.replaceError);
            return FALSE;
        };
        std::unique_ptr<RunJournal> journal = Start();
        ASSERT_TRUE(journal);
        EXPECT_EQ(WriteJournaled(a, *journal), kChangedSinceRead);
        journal->Finish(0);
        EXPECT_EQ(ReadBytes(a), "FREMD");
        EXPECT_EQ(ReadBytes(away), "alt");
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "a.txt.bak"}));
        // The run kept the original, and its undo leaves the other
        // program's file alone.
        const unsigned number = JournalRunNumbers(place.directory).back();
        const std::optional<JournalRun> run = ReadJournalRun(place.directory, number);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->files.size(), 1u);
        EXPECT_EQ(ReadBytes(run->files[0].kept), "alt");
        std::string warning;
        const UndoReport report = UndoRun(place, number, false, warning);
        EXPECT_TRUE(report.restored.empty());
        EXPECT_EQ(ReadBytes(a), "FREMD");
        ActiveFileCalls() = SystemFileCalls();
    }
}

// On FAT and exFAT a file's number comes from its place in the directory,
// which a rename to a longer name changes (the seam gives the file a new
// number after ReplaceFileW, as Wine's file system does not): the journal
// records the number the file has once it is in place, and the undo finds
// it as the run left it.
TEST_F(WindowsJournalSafetyTest, AFileWhoseNumberChangesAsItIsPutInPlaceIsUndone)
{
    const std::string a = files.Write("a.txt", "alt");
    const std::string again = files / "again.tmp";
    ActiveFileCalls().replaceFile = [&](const wchar_t* replaced, const wchar_t* replacement,
                                        const wchar_t* backup) -> BOOL {
        if (!SystemFileCalls().replaceFile(replaced, replacement, backup))
            return FALSE;
        // The same bytes under the same name, as another file.
        return ::CopyFileW(replaced, Wide(again).c_str(), TRUE) &&
               ::MoveFileExW(Wide(again).c_str(), replaced, MOVEFILE_REPLACE_EXISTING);
    };
    std::unique_ptr<RunJournal> journal = Start();
    EXPECT_EQ(WriteJournaled(a, *journal), -1);
    journal->Finish(1);
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(ReadBytes(a), "neu");
    std::string warning;
    const UndoReport report = UndoRun(place, 0, false, warning);
    EXPECT_EQ(report.restored.size(), 1u);
    EXPECT_TRUE(report.displaced.empty());
    EXPECT_EQ(ReadBytes(a), "alt");
}

// A journal's directory that others may write into is not the user's own.
TEST_F(WindowsJournalSafetyTest, AJournalDirectoryOthersMayWriteIsNotUsed)
{
    const std::string wandlo = state.MakeDir("Wandlo");
    EXPLICIT_ACCESSW everyone{};
    wchar_t name[] = L"EVERYONE";
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = SET_ACCESS;
    everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    everyone.Trustee.ptstrName = name;
    PACL acl = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &everyone, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    const DWORD set = ::SetNamedSecurityInfoW(Wide(wandlo).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    std::string problem;
    EXPECT_FALSE(OpenJournalDirectory(place.directory, true, problem));
    EXPECT_NE(problem.find("Wandlo"), std::string::npos) << problem;
    EXPECT_NE(problem.find(ActiveCodePage().FromUtf8("dürfen auch andere")), std::string::npos) << problem;
}

// The SIDs of the user, the system and the administrators, as text.
std::vector<std::wstring> TrustedSidTexts()
{
    std::vector<std::wstring> texts;
    const auto add = [&texts](PSID sid) {
        wchar_t* text = nullptr;
        if (::ConvertSidToStringSidW(sid, &text)) {
            texts.emplace_back(text);
            ::LocalFree(text);
        }
    };
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE user[256];
    DWORD size = sizeof user;
    if (::GetTokenInformation(token, TokenUser, user, size, &size))
        add(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    ::CloseHandle(token);
    texts.emplace_back(L"S-1-5-18");
    texts.emplace_back(L"S-1-5-32-544");
    return texts;
}

// The journal's directories are made for the user alone: their access
// lists name no one else, and take nothing from the folder above. (Wine
// keeps no "protected" mark on a list, so only its entries are looked at.)
TEST_F(WindowsJournalSafetyTest, TheJournalsDirectoriesAreMadeForTheUserAlone)
{
    std::string problem;
    ASSERT_TRUE(OpenJournalDirectory(place.directory, true, problem)) << problem;
    const std::vector<std::wstring> trusted = TrustedSidTexts();
    for (const std::string& dir : {state / "Wandlo", place.directory}) {
        SCOPED_TRACE(dir);
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(::GetNamedSecurityInfoW(Wide(dir).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &acl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(acl);
        EXPECT_GT(acl->AceCount, 0u);
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* entry = nullptr;
            ASSERT_TRUE(::GetAce(acl, i, &entry));
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0);
            wchar_t* text = nullptr;
            ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text));
            const std::wstring sid = text;
            ::LocalFree(text);
            EXPECT_NE(std::find(trusted.begin(), trusted.end(), sid), trusted.end())
                << std::string(sid.begin(), sid.end());
        }
        ::LocalFree(descriptor);
    }
}

// Starts the Unix program `program` with `arguments` where Wine can (it
// starts Unix programs by their Z: path, but gives no handle to wait on);
// false where it cannot start it.
bool StartUnixProgram(const std::wstring& program, const std::string& arguments)
{
    std::wstring line = program + L" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

// Whether `path` comes to exist within a while.
bool Appears(const std::wstring& path)
{
    for (int tries = 0; tries < 200; ++tries) {
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        ::Sleep(25);
    }
    return false;
}

// The Unix path of `path` under Wine (its own call); "" elsewhere.
std::string UnixPath(const std::string& path)
{
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(Wide(path).c_str()) : nullptr;
    if (!unix)
        return {};
    const std::string got = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return got;
}

// A run's directory that holds a link to a directory elsewhere: removing
// the run never removes what the link leads to. Wine makes no link of its
// own (see WindowsJournalTest), so here the link is a Unix one, which Wine
// shows as a reparse point.
TEST(WindowsRemoveTreeTest, ALinkInsideIsRemovedNotFollowed)
{
    TempDir victim;
    victim.Write("keep.txt", "bleibt");
    TempDir runs;
    const std::string tree = runs.MakeDir("1");
    runs.Write("1\\0", "alt");
    const std::string link = tree + "\\link";
    const std::string from = UnixPath(victim.path());
    const std::string to = UnixPath(tree) + "/link";
    if (from.empty() || !StartUnixProgram(L"Z:\\bin\\ln", "-s " + from + " " + to) ||
        !Appears(Wide(link + "\\keep.txt")))
        GTEST_SKIP() << "no Unix link can be made here";
    RemoveTree(tree);
    EXPECT_EQ(ReadBytes(victim / "keep.txt"), "bleibt");
    // Windows' RemoveDirectoryW removes a link to a directory; Wine's
    // refuses a Unix link (error 3), which then stays, alone.
    const std::vector<std::string> left = runs.Names();
    EXPECT_TRUE(left.empty() || runs.Names("1") == std::vector<std::string>{"link"});
}

}  // namespace
}  // namespace wandlo
