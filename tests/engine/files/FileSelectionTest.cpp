/*
 * Checks how typed text, chosen files and walks through subdirectories become selection entries,
 * and which names a file dialog is given. The results are compared as ordered lists, so the order
 * is fixed along with the contents. Where the disk is needed a test builds its own tree in a
 * TempDir, and Collect turns the entries handed to a callback into a list.
 */
#include "engine/files/FileSelection.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

TEST(FileSelectionTest, EntriesFromTypedTextAndFiles)
{
    // Text without a slash is joined to the directory, so "" gives "/p/"; text with a slash stays
    // as typed, and "../x.txt" keeps its dots.
    const std::pair<const char*, const char*> typed[] = {
        {"*.*", "/p/*.*"},           {"x.txt", "/p/x.txt"},     {"", "/p/"},
        {"sub/x.txt", "sub/x.txt"},  {"../x.txt", "../x.txt"},  {"/abs/*.c", "/abs/*.c"},
    };
    for (const auto& [text, entry] : typed)
        EXPECT_EQ(EntryForTyped("/p", text), entry) << text;
    EXPECT_EQ(EntryForTyped("/", "x.txt"), "//x.txt");  // the root already ends in "/"
    EXPECT_EQ(EntryForFile("/p", "a b.txt"), "/p/a b.txt");
}

Names Collect(const std::string& dir, const std::string& mask)
{
    Names entries;
    CollectSubdirectories(dir, mask, [&](const std::string& e) { entries.push_back(e); });
    return entries;
}

TEST(FileSelectionTest, CollectsPlainSubdirectoriesDepthFirst)
{
    TempDir dir;
    dir.MakeDir("b/b1/b11");
    dir.MakeDir("b/b2");
    dir.MakeDir("a");
    dir.MakeDir(".hidden/below");
    // The expected list has neither ro nor ro/below: a directory without write permission is left
    // out with everything under it, like .hidden and the link.
    dir.MakeDir("ro/below");
    ::chmod((dir / "ro").c_str(), 0555);
    ::symlink("b", (dir / "link").c_str());
    dir.Write("file.txt", "");
    const std::string d = dir.path() + "/";
    EXPECT_EQ(Collect(d, "*.txt"), (Names{d + "a/*.txt", d + "b/*.txt", d + "b/b1/*.txt", d + "b/b1/b11/*.txt",
                                          d + "b/b2/*.txt"}));
    EXPECT_EQ(Collect(d + "a/", "*.*"), Names{});
    EXPECT_EQ(Collect(d + "a/", ""), Names{});
    // An empty mask makes entries of the directories themselves, each ending in "/"; b, where the
    // walk starts, is not among them.
    EXPECT_EQ(Collect(d + "b/", ""), (Names{d + "b/b1/", d + "b/b1/b11/", d + "b/b2/"}));
    EXPECT_EQ(Collect(d + "missing/", "*.*"), Names{});
}

// A directory the caller leaves out is neither added nor entered; the walk
// from the current directory makes relative entries.
TEST(FileSelectionTest, LeavesOutTheDirectoriesTheCallerNames)
{
    TempDir dir;
    dir.MakeDir("src/node_modules/pkg");
    dir.MakeDir("src/lib/build");
    dir.MakeDir("src/lib/x");
    const std::string d = dir.path() + "/";
    Names entries;
    CollectSubdirectories(
        d, "*.c", [&](const std::string& e) { entries.push_back(e); },
        [](const std::string& name) { return name == "node_modules" || name == "build"; });
    EXPECT_EQ(entries, (Names{d + "src/*.c", d + "src/lib/*.c", d + "src/lib/x/*.c"}));

    // The current directory belongs to the whole process, so it is put back before the result is
    // checked.
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(d + "src/lib");
    const Names relative = Collect("", "*.c");
    std::filesystem::current_path(before);
    EXPECT_EQ(relative, (Names{"build/*.c", "x/*.c"}));
}

TEST(FileSelectionTest, ListsDirectoriesAndFilesForTheDialog)
{
    TempDir dir;
    dir.MakeDir("sub");
    dir.MakeDir(".hid");
    dir.Write("b.txt", "");
    dir.Write("a", "");
    dir.Write(".dot", "");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    ::symlink("sub", (dir / "dirlink").c_str());
    ::symlink("a", (dir / "filelink").c_str());
    EXPECT_EQ(SubdirectoryNames(dir.path()), (Names{"dirlink", "sub"}));
    // The fifo is in neither list, and a link is listed by the kind of thing it leads to.
    EXPECT_EQ(FileNames(dir.path()), (Names{"a", "b.txt", "filelink"}));
}

}  // namespace
}  // namespace wandlo
