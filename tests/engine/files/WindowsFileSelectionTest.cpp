// The add-files dialog's entries with Windows paths, and its walk over the
// subdirectories by the system's own attributes.
#include "engine/files/FileSelection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace wandlo {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

TEST(WindowsFileSelectionTest, EntriesFromTypedTextAndFiles)
{
    const std::pair<const char*, const char*> typed[] = {
        {"*.*", "C:\\p\\*.*"},         {"x.txt", "C:\\p\\x.txt"},   {"sub\\x.txt", "sub\\x.txt"},
        {"D:x.txt", "D:x.txt"},        {"..\\x.txt", "..\\x.txt"},  {"\\\\srv\\s\\*.c", "\\\\srv\\s\\*.c"},
    };
    for (const auto& [text, entry] : typed)
        EXPECT_EQ(EntryForTyped("C:\\p", text), entry) << text;
    EXPECT_EQ(EntryForFile("C:\\p", "a b.txt"), "C:\\p\\a b.txt");
}

Names Collect(const std::string& dir, const std::string& mask)
{
    Names entries;
    CollectSubdirectories(dir, mask, [&](const std::string& e) { entries.push_back(e); });
    return entries;
}

// Only a directory whose whole attribute value is 16 is added and entered:
// not a hidden one, nor a system one. (Wine keeps no read-only attribute
// on a directory, so that case is Windows' alone.)
TEST(WindowsFileSelectionTest, CollectsPlainSubdirectoriesDepthFirst)
{
    TempDir dir;
    dir.MakeDir("b\\b1\\b11");
    dir.MakeDir("b\\b2");
    dir.MakeDir("a");
    dir.MakeDir("versteckt\\unten");
    dir.MakeDir("system\\unten");
    ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "versteckt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    dir.Write("file.txt", "");
    const std::string d = dir.path() + "\\";
    EXPECT_EQ(Collect(d, "*.txt"), (Names{d + "a\\*.txt", d + "b\\*.txt", d + "b\\b1\\*.txt",
                                          d + "b\\b1\\b11\\*.txt", d + "b\\b2\\*.txt"}));
    EXPECT_EQ(Collect(d + "b\\", ""), (Names{d + "b\\b1\\", d + "b\\b1\\b11\\", d + "b\\b2\\"}));
    EXPECT_EQ(Collect(d + "missing\\", "*.*"), Names{});
}

TEST(WindowsFileSelectionTest, ListsDirectoriesAndFilesForTheDialog)
{
    TempDir dir;
    dir.MakeDir("sub");
    dir.Write("b.txt", "");
    dir.Write("a", "");
    EXPECT_EQ(SubdirectoryNames(dir.path()), (Names{"sub"}));
    EXPECT_EQ(FileNames(dir.path()), (Names{"a", "b.txt"}));
}

}  // namespace
}  // namespace wandlo
