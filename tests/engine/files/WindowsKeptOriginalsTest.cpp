// Files that cannot be replaced on Windows (several hard links, the
// read-only attribute) are written in place, their originals kept first
// in %LOCALAPPDATA%\Wandlo\kept; a write cut short is put right from there,
// onto the same file only and only while it holds what the write left.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/files/KeptOriginals.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/InPlaceFile.h"
#include "support/TempDir.h"

#include <aclapi.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Each test keeps its originals in a state directory of its own; a child
// process started by a test is told the parent's.
class WindowsKeptOriginalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* parents = std::getenv("WANDLO_TEST_STATE"))
            test::SetEnvironment("LOCALAPPDATA", parents);
        else
            test::SetEnvironment("LOCALAPPDATA", state.path());
        const char* localAppData = std::getenv("LOCALAPPDATA");
        kept = std::string(localAppData) + "\\Wandlo\\kept";
    }
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    std::vector<std::string> KeptNames() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW(Wide(kept + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.emplace_back(name.begin(), name.end());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

    // A child process that writes `path` in place and is killed once the
    // first block of its new bytes is on the file: the child runs the test
    // anew and knows itself by the parent's file.
    void KillDuringTheWrite(const std::string& path, const std::string& bytes)
    {
        test::SetEnvironment("WANDLO_TEST_TARGET", path);
        test::SetEnvironment("WANDLO_TEST_STATE", std::getenv("LOCALAPPDATA"));
        EXPECT_EXIT(
            {
                ActiveFileCalls().writeFile = [bytes](HANDLE file, const void* data, DWORD size, DWORD* written) {
                    if (std::string_view(static_cast<const char*>(data), size) != bytes)
                        return ::WriteFile(file, data, size, written, nullptr);
                    ::WriteFile(file, data, 4096, written, nullptr);
                    ::FlushFileBuffers(file);
                    ::TerminateProcess(::GetCurrentProcess(), 7);
                    return FALSE;
                };
                WriteWholeFile(path, bytes);
            },
            ::testing::ExitedWithCode(7), "");
        test::UnsetEnvironment("WANDLO_TEST_TARGET");
        test::UnsetEnvironment("WANDLO_TEST_STATE");
    }
    // The file the child writes: the parent's, in the child.
    std::string Target(const char* name, const std::string& bytes)
    {
        const char* parentsFile = std::getenv("WANDLO_TEST_TARGET");
        return parentsFile ? parentsFile : files.Write(name, bytes);
    }

    TempDir files;
    TempDir state;
    std::string kept;
};

const std::string kOriginal = std::string(3 * 4096, 'a') + "\r\n";
const std::string kNew = std::string(3 * 4096, 'N') + "\r\n";

TEST_F(WindowsKeptOriginalsTest, AHardLinkedFileIsWrittenInPlaceUnderBothNames)
{
    const std::string path = files.Write("a.txt", "alt\r\n");
    ASSERT_TRUE(::CreateHardLinkW(Wide(path + ".link").c_str(), Wide(path).c_str(), nullptr));
    WriteWholeFile(path, "neu\r\n");
    EXPECT_EQ(ReadBytes(path), "neu\r\n");
    EXPECT_EQ(ReadBytes(path + ".link"), "neu\r\n");
    EXPECT_EQ(files.Names(), (std::vector<std::string>{"a.txt", "a.txt.link"}));
    EXPECT_TRUE(KeptNames().empty());
    EXPECT_TRUE(FindInterruptedWrites().empty());
}

// The attribute is cleared for the write and put back after it.
TEST_F(WindowsKeptOriginalsTest, AReadOnlyFileGetsItsNewBytesAndStaysReadOnly)
{
    const std::string path = files.Write("a.txt", "alt\r\n");
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), attributes));
    WriteWholeFile(path, "neu\r\n");
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & attributes, attributes);
    EXPECT_EQ(ReadBytes(path), "neu\r\n");
    EXPECT_TRUE(KeptNames().empty());
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A write in place that fails puts the original bytes back, and the
// attribute too; the copy then goes.
TEST_F(WindowsKeptOriginalsTest, AFailedWriteInPlaceLeavesTheFileAsItWas)
{
    const std::string path = files.Write("a.txt", kOriginal);
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    ActiveFileCalls().writeFile = [](HANDLE file, const void* data, DWORD size, DWORD* written) {
        if (std::string_view(static_cast<const char*>(data), size) != kNew)
            return ::WriteFile(file, data, size, written, nullptr);
        ::WriteFile(file, data, 4096, written, nullptr);
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    EXPECT_THROW(WriteWholeFile(path, kNew), Failure);
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_TRUE(ReadBytes(path) == kOriginal);
    EXPECT_TRUE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(KeptNames().empty());
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsKeptOriginalsTest, AFileChangedSinceItWasReadIsNotWrittenInPlace)
{
    const std::string path = files.Write("a.txt", "alt\r\n");
    ASSERT_TRUE(::CreateHardLinkW(Wide(path + ".link").c_str(), Wide(path).c_str(), nullptr));
    FileStamp stamp;
    ReadWholeFile(path, &stamp);
    PreparedWrite write = PrepareWholeFile(path, "neu\r\n", &stamp);
    files.Write("a.txt.link", "anders\r\n");
    try {
        CommitWholeFile(write);
        ADD_FAILURE() << "written";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Cause(), kChangedSinceRead);
    }
    EXPECT_EQ(ReadBytes(path), "anders\r\n");
    EXPECT_TRUE(KeptNames().empty());
}

// The process that keeps a copy holds it without write sharing while it
// lives: no one takes its write for interrupted, nor puts it right.
// Once it lets go without discarding it, the copy marks a write that was
// cut short; the file still has its original, so recovery only drops it.
TEST_F(WindowsKeptOriginalsTest, ACopyIsAnInterruptedWriteOnlyOnceItsWriterLetsGo)
{
    const std::string path = files.Write("a.txt", kOriginal);
    const std::optional<FileLook> look = LookUpFile(path);
    ASSERT_TRUE(look);
    const FileIdentity identity{look->id.device, look->id.inode, std::nullopt, std::nullopt};
    {
        KeptOriginal held(path, path, identity, kOriginal, kNew);
        EXPECT_TRUE(FindInterruptedWrites().empty());
        EXPECT_FALSE(HasInterruptedWrite(identity));
        EXPECT_TRUE(RecoverInterruptedWrites().empty());
        EXPECT_EQ(KeptNames().size(), 1u);
    }
    EXPECT_EQ(FindInterruptedWrites().size(), 1u);
    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Recovery::NotStarted);
    EXPECT_TRUE(ReadBytes(path) == kOriginal);
    EXPECT_TRUE(KeptNames().empty());
}

TEST_F(WindowsKeptOriginalsTest, AWriteKilledInPlaceIsRecoveredToItsOriginal)
{
    const std::string path = Target("a.txt", kOriginal);
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    KillDuringTheWrite(path, kNew);
    const std::string cut = ReadBytes(path);
    EXPECT_TRUE(cut != kOriginal);
    EXPECT_TRUE(cut.substr(0, 4096) == kNew.substr(0, 4096));
    const std::vector<InterruptedWrite> found = FindInterruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, path);
    EXPECT_TRUE(found[0].proven);
    EXPECT_TRUE(HasInterruptedWrite(
        [&] {
            const std::optional<FileLook> look = LookUpFile(path);
            return FileIdentity{look->id.device, look->id.inode, std::nullopt, std::nullopt};
        }()));
    // A file still waiting for its original is not written again.
    EXPECT_THROW(WriteWholeFile(path, "neu\r\n"), Failure);

    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Recovery::Restored);
    // The bytes are back; the read-only attribute, cleared for the write,
    // is not: the killed process was to put it back, and the copy keeps
    // the bytes only.
    EXPECT_TRUE(ReadBytes(path) == kOriginal);
    EXPECT_TRUE(KeptNames().empty());
    EXPECT_TRUE(RecoverInterruptedWrites().empty());
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsKeptOriginalsTest, AFileChangedSinceTheInterruptionIsNotRecovered)
{
    const std::string path = Target("a.txt", kOriginal);
    ASSERT_TRUE(::CreateHardLinkW(Wide(path + ".link").c_str(), Wide(path).c_str(), nullptr) ||
                std::getenv("WANDLO_TEST_TARGET"));
    KillDuringTheWrite(path, kNew);
    const std::string mine = "von Hand geändert\r\n";
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(file, mine.data(), static_cast<DWORD>(mine.size()), &n, nullptr));
    ::CloseHandle(file);

    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Recovery::Changed);
    EXPECT_EQ(ReadBytes(path), mine);
    EXPECT_EQ(KeptNames().size(), 1u);
}

// Another file at the name, with what the write left, is none of the
// copy's: it is left, and so is the copy.
TEST_F(WindowsKeptOriginalsTest, AnotherFileAtTheNameIsNotRecovered)
{
    const std::string path = Target("a.txt", kOriginal);
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    KillDuringTheWrite(path, kNew);
    const std::string cut = ReadBytes(path);
    // Moved away, not deleted: Wine numbers files by the host's inodes,
    // which the host gives the next file at once, where NTFS's file index
    // holds a sequence number that tells a later file.
    ASSERT_TRUE(::MoveFileW(Wide(path).c_str(), Wide(path + ".old").c_str()));
    files.Write("a.txt", cut);

    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].outcome, Recovery::Left);
    EXPECT_TRUE(ReadBytes(path) == cut);
    EXPECT_EQ(KeptNames().size(), 1u);
}

// A copies' directory that others may write into is not the user's own:
// the file is refused and keeps its bytes.
TEST_F(WindowsKeptOriginalsTest, ACopiesDirectoryOthersMayWriteIsNotUsed)
{
    // The first write in place makes the directory.
    const std::string first = files.Write("first.txt", "alt");
    ASSERT_TRUE(::SetFileAttributesW(Wide(first).c_str(), FILE_ATTRIBUTE_READONLY));
    WriteWholeFile(first, "neu");
    ASSERT_EQ(ReadBytes(first), "neu");
    ::SetFileAttributesW(Wide(first).c_str(), FILE_ATTRIBUTE_NORMAL);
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
    const DWORD set = ::SetNamedSecurityInfoW(Wide(kept).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, acl, nullptr);
    ::LocalFree(acl);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));

    const std::string path = files.Write("a.txt", "alt\r\n");
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        WriteWholeFile(path, "neu\r\n");
        ADD_FAILURE() << "written";
    } catch (const Failure& failure) {
        const std::string message = failure.what();
        EXPECT_NE(message.find("kept"), std::string::npos) << message;
        EXPECT_NE(message.find(ActiveCodePage().FromUtf8("dürfen auch andere")), std::string::npos) << message;
    }
    EXPECT_EQ(ReadBytes(path), "alt\r\n");
    EXPECT_TRUE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(StateDirectoryProblems().empty());
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace wandlo
