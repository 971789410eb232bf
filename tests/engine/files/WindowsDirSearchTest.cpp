// The directory search as Windows makes it: the system matches the masks,
// and the attributes are its own.
#include "engine/files/DirSearch.h"
#include "engine/files/Directories.h"
#include "engine/files/FileAccess.h"
#include "support/TempDir.h"

#include <cerrno>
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

}  // namespace
}  // namespace wandlo
