// The directory search as Windows makes it: the system matches the masks,
// and the attributes are its own.
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/FileCalls.h"
#include "support/TempDir.h"

#include <cerrno>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

using test::TempDir;

std::vector<std::string> Found(const std::string& pattern, unsigned filter)
{
    std::vector<std::string> names;
    DirSearch search;
    for (auto result = search.First(pattern, filter); result; result = search.Next())
        names.push_back(result->name);
    return names;
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

void WriteWide(const std::wstring& path, const std::string& bytes)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ::CloseHandle(file);
}

// The message of the failure `call` throws; "" when it throws none.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// The code page in force for one scope.
class CodePageInForce {
public:
    explicit CodePageInForce(CodePageId id) : before_(ActiveCodePage().Id()) { SetActiveCodePage(id); }
    ~CodePageInForce() { SetActiveCodePage(before_); }
    CodePageInForce(const CodePageInForce&) = delete;
    CodePageInForce& operator=(const CodePageInForce&) = delete;

private:
    CodePageId before_;
};

TEST(WindowsDirectoryPartTest, RunsToTheLastBackslashOrColon)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\web\\*.htm", "C:\\web\\"},
        {"C:\\web.wvn", "C:\\"},
        {"C:x.txt", "C:"},
        {"\\\\server\\share\\a.txt", "\\\\server\\share\\"},
        {"\\\\?\\C:\\long\\a.txt", "\\\\?\\C:\\long\\"},
        {"a.txt", ""},
        {"rel\\a.txt", "rel\\"},
    };
    for (const auto& [entry, directory] : cases)
        EXPECT_EQ(DirectoryPart(entry), directory) << entry;
}

class WindowsDirSearchTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(WindowsDirSearchTest, MatchesMasksAsTheSystemDoes)
{
    for (const char* name : {"a.txt", "b.TXT", "noext", "c.txt.bak"})
        dir.Write(name, "x");
    dir.MakeDir("sub");
    EXPECT_EQ(Found(dir / "*.*", faAnyFile),
              (std::vector<std::string>{".", "..", "a.txt", "b.TXT", "c.txt.bak", "noext", "sub"}));
    EXPECT_EQ(Found(dir / "*.txt", 0), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(Found(dir / "?.txt", 0), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(Found(dir / "NOEXT", 0), (std::vector<std::string>{"noext"}));  // the name as it is kept
}

// A result has the long name, also when the entry names the short one.
TEST_F(WindowsDirSearchTest, GivesTheLongNameOfEachResult)
{
    const std::string path = dir.Write("Langer Dateiname.text", "x");
    wchar_t shortPath[MAX_PATH];
    const DWORD got = ::GetShortPathNameW(Wide(path).c_str(), shortPath, MAX_PATH);
    ASSERT_GT(got, 0u);
    ASSERT_LT(got, static_cast<DWORD>(MAX_PATH));
    const std::wstring wide(shortPath, got);
    const std::string shortName(wide.begin() + static_cast<std::ptrdiff_t>(wide.rfind(L'\\') + 1), wide.end());
    ASSERT_NE(shortName, "Langer Dateiname.text");
    EXPECT_EQ(Found(dir / shortName, 0), (std::vector<std::string>{"Langer Dateiname.text"}));
}

TEST_F(WindowsDirSearchTest, GivesTheSystemsAttributes)
{
    dir.Write("plain.txt", "x");
    dir.Write("hidden.txt", "x");
    dir.MakeDir("sub");
    ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    DirSearch search;
    auto sub = search.First(dir / "sub", faDirectory);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->attributes, faDirectory);  // exactly 16: the directory test holds
    EXPECT_FALSE(sub->regularFile);
    auto plain = search.First(dir / "plain.txt", 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->attributes & faDirectory, 0u);
    EXPECT_TRUE(plain->regularFile);
    // A hidden file is found only when the filter has the hidden bit.
    EXPECT_EQ(Found(dir / "*.txt", 0), (std::vector<std::string>{"plain.txt"}));
    EXPECT_EQ(Found(dir / "*.txt", faHidden), (std::vector<std::string>{"hidden.txt", "plain.txt"}));
}

TEST_F(WindowsDirSearchTest, TellsAMissingDirectoryFromNoMatch)
{
    DirSearch search;
    EXPECT_FALSE(search.First(dir / "*.none", 0));
    EXPECT_EQ(search.OpenError(), 0);
    EXPECT_FALSE(search.First(dir / "missing\\*.txt", 0));
    EXPECT_EQ(search.OpenError(), ENOENT);
}

TEST_F(WindowsDirSearchTest, TakesRelativeEntriesAgainstTheCurrentDirectory)
{
    dir.Write("sub\\r.txt", "x");
    const std::string before = CurrentDirectory();
    ASSERT_TRUE(ChangeDirectory(dir.path()));
    EXPECT_EQ(CurrentDirectory(), dir.path());
    EXPECT_EQ(Found("sub\\*.txt", 0), (std::vector<std::string>{"r.txt"}));
    EXPECT_EQ(Found("*.*", faDirectory), (std::vector<std::string>{".", "..", "sub"}));
    EXPECT_TRUE(IsDirectory("sub"));
    EXPECT_TRUE(IsSearchable("sub"));
    EXPECT_TRUE(IsExistingFile("sub\\r.txt"));
    EXPECT_FALSE(IsExistingFile("sub"));
    ASSERT_TRUE(ChangeDirectory(before));
}

TEST_F(WindowsDirSearchTest, SearchesPastMaxPath)
{
    // Made through the prefix that lifts MAX_PATH; searched as written.
    std::string deep = dir.path();
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(::CreateDirectoryW(Wide("\\\\?\\" + deep).c_str(), nullptr)) << deep.size();
    }
    WriteWholeFile(deep + "\\deep.txt", "tief");
    EXPECT_EQ(Found(deep + "\\*.txt", 0), (std::vector<std::string>{"deep.txt"}));
    EXPECT_EQ(ReadWholeFile(deep + "\\deep.txt"), "tief");
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_TRUE(IsSearchable(deep));
}

// A name with a character that Windows-1252 lacks would come back as
// another name: best fit makes "\u0142odz.txt" the name of its neighbour
// "lodz.txt", the default character makes "\u0416.txt" the mask "?.txt".
// A search that would return such a name fails, naming it; under UTF-8
// the same names are found and read as they are.
TEST_F(WindowsDirSearchTest, ANameTheCodePageCannotSpellFailsTheSearchNamingIt)
{
    struct Case {
        const char* sub;
        const wchar_t* name;
        const char* neighbour;
        const char* character;
        const char* utf8;  // the name in UTF-8
    };
    const Case cases[] = {
        {"polnisch", L"\u0142odz.txt", "lodz.txt", "U+0142", "\xC5\x82odz.txt"},
        {"kyrillisch", L"\u0416.txt", "a.txt", "U+0416", "\xD0\x96.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        dir.MakeDir(c.sub);
        const std::string sub = dir / c.sub;
        WriteWide(Wide(sub) + L"\\" + c.name, "ORIGINAL");
        dir.Write(std::string(c.sub) + "\\" + c.neighbour, "NACHBAR");
        {
            const CodePageInForce windows1252(CodePageId::Windows1252);
            const std::string message = MessageOf([&] { Found(sub + "\\*.txt", 0); });
            EXPECT_EQ(message.rfind("Der Name " + sub + "\\", 0), 0u) << message;
            EXPECT_NE(message.find("Windows-1252"), std::string::npos) << message;
            EXPECT_NE(message.find(c.character), std::string::npos) << message;
            EXPECT_EQ(Found(sub + "\\" + c.neighbour, 0), (std::vector<std::string>{c.neighbour}));
        }
        const CodePageInForce utf8(CodePageId::Utf8);
        EXPECT_EQ(Found(sub + "\\*.txt", 0), (std::vector<std::string>{c.neighbour, c.utf8}));
        EXPECT_EQ(ReadWholeFile(sub + "\\" + c.utf8), "ORIGINAL");
    }
}

// A result the filter leaves out is no name the caller would use.
TEST_F(WindowsDirSearchTest, AHiddenNameTheCodePageCannotSpellIsLeftOutAsAnyHiddenName)
{
    const std::wstring name = Wide(dir.path()) + L"\\\u0416.txt";
    WriteWide(name, "x");
    ASSERT_TRUE(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN));
    dir.Write("a.txt", "x");
    const CodePageInForce windows1252(CodePageId::Windows1252);
    EXPECT_EQ(Found(dir / "*.txt", 0), (std::vector<std::string>{"a.txt"}));
}

// The current directory too: relative entries would be taken against it,
// and its name would be another directory's.
TEST_F(WindowsDirSearchTest, ACurrentDirectoryTheCodePageCannotSpellFailsNamingIt)
{
    const std::wstring sub = Wide(dir.path()) + L"\\\u0416";
    ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
    const std::string before = CurrentDirectory();
    ASSERT_TRUE(::SetCurrentDirectoryW(sub.c_str()));
    std::string message, inUtf8;
    {
        const CodePageInForce windows1252(CodePageId::Windows1252);
        message = MessageOf([] { CurrentDirectory(); });
    }
    {
        const CodePageInForce utf8(CodePageId::Utf8);
        inUtf8 = CurrentDirectory();
    }
    ASSERT_TRUE(ChangeDirectory(before));
    EXPECT_EQ(message.rfind("Der Name " + dir.path() + "\\?", 0), 0u) << message;
    EXPECT_NE(message.find("U+0416"), std::string::npos) << message;
    EXPECT_EQ(inUtf8, dir.path() + "\\\xD0\x96");
}

// The search's results as the system gives them, but with the reparse
// tags of `tags` (by name) put in: Wine makes no reparse points.
class WindowsReparseSearchTest : public WindowsDirSearchTest {
protected:
    void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

    void GiveTags(std::map<std::wstring, DWORD> tags)
    {
        auto tagged = [tags](WIN32_FIND_DATAW* data) {
            if (const auto it = tags.find(data->cFileName); it != tags.end()) {
                data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
                data->dwReserved0 = it->second;
            }
        };
        ActiveFileCalls().findFirstFile = [tagged](const wchar_t* pattern, WIN32_FIND_DATAW* data) {
            const HANDLE search = ::FindFirstFileW(pattern, data);
            if (search != INVALID_HANDLE_VALUE)
                tagged(data);
            return search;
        };
        ActiveFileCalls().findNextFile = [tagged](HANDLE search, WIN32_FIND_DATAW* data) {
            const BOOL found = ::FindNextFileW(search, data);
            if (found)
                tagged(data);
            return found;
        };
    }
};

// Only a symbolic link or a junction is a link (faSymLink), which a run
// passes over; a file compressed by the system, deduplicated or kept in
// the cloud is searched as any file.
TEST_F(WindowsReparseSearchTest, OnlySymbolicLinksAndJunctionsAreLinks)
{
    for (const char* name : {"link.txt", "dedup.txt", "wof.txt", "cloud.txt", "plain.txt"})
        dir.Write(name, "x");
    dir.MakeDir("junction");
    GiveTags({{L"link.txt", IO_REPARSE_TAG_SYMLINK},
              {L"dedup.txt", IO_REPARSE_TAG_DEDUP},
              {L"wof.txt", IO_REPARSE_TAG_WOF},
              {L"cloud.txt", IO_REPARSE_TAG_CLOUD},
              {L"junction", IO_REPARSE_TAG_MOUNT_POINT}});
    std::map<std::string, unsigned> found;
    DirSearch search;
    for (auto result = search.First(dir / "*", faDirectory); result; result = search.Next())
        found[result->name] = result->attributes;
    const std::pair<const char*, bool> cases[] = {{"link.txt", true},  {"junction", true},   {"dedup.txt", false},
                                                  {"wof.txt", false},  {"cloud.txt", false}, {"plain.txt", false}};
    for (const auto& [name, link] : cases) {
        ASSERT_EQ(found.count(name), 1u) << name;
        EXPECT_EQ((found[name] & faSymLink) != 0, link) << name;
    }
    EXPECT_EQ(found["junction"] & faDirectory, static_cast<unsigned>(faDirectory));
}

}  // namespace
}  // namespace wandlo
