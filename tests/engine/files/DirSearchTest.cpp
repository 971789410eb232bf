/*
 * Runs the directory search on real entries in a temporary directory and compares names and
 * attribute bits. A helper collects the results of one whole search, so the tests check order as
 * well as content. The last test swaps in a readdir that fails midway.
 */
#include "engine/files/DirSearch.h"
#include "engine/base/Failure.h"
#include "engine/platform/FileCalls.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {
namespace {

using test::TempDir;

TEST(DirectoryPartTest, UpToTheLastSlash)
{
    EXPECT_EQ(DirectoryPart("/a/b/*.txt"), "/a/b/");
    EXPECT_EQ(DirectoryPart("*.txt"), "");
    EXPECT_EQ(DirectoryPart("/x"), "/");
}

std::vector<std::pair<std::string, unsigned>> Search(const std::string& pattern, unsigned filter)
{
    std::vector<std::pair<std::string, unsigned>> out;
    DirSearch search;
    // First already gives the first match; an empty result from either call ends the loop.
    for (auto r = search.First(pattern, filter); r; r = search.Next())
        out.emplace_back(r->name, r->attributes);
    search.Close();
    return out;
}

TEST(DirSearchTest, AttributesAndFilter)
{
    TempDir dir;
    dir.Write("file", "");
    dir.Write("ro", "");
    ::chmod((dir / "ro").c_str(), 0444);
    dir.MakeDir("sub");
    dir.MakeDir(".hid");
    dir.MakeDir("rodir");
    ::chmod((dir / "rodir").c_str(), 0555);
    ::mkfifo((dir / "fifo").c_str(), 0644);
    ::symlink("sub", (dir / "lnk").c_str());
    // Names come in byte order. Directories have 16 and plain files 32; a missing write permission
    // adds 1, a leading dot 2. The link to a directory gets 1024 + 16.
    const std::vector<std::pair<std::string, unsigned>> all = {
        {".", 16 | 2}, {"..", 16 | 2}, {".hid", 16 | 2}, {"fifo", 4}, {"file", 32},
        {"lnk", 1024 | 16}, {"ro", 32 | 1}, {"rodir", 16 | 1}, {"sub", 16},
    };
    EXPECT_EQ(Search(dir / "*", faAnyFile), all);
    const std::vector<std::pair<std::string, unsigned>> directories = {
        {"file", 32}, {"lnk", 1024 | 16}, {"ro", 32 | 1}, {"rodir", 16 | 1}, {"sub", 16},
    };
    // This filter does not select directories alone: plain files stay, while the dot names and the
    // fifo drop out.
    EXPECT_EQ(Search(dir / "*", faDirectory), directories);
    EXPECT_EQ(Search(dir / "sub", faAnyFile), (std::vector<std::pair<std::string, unsigned>>{{"sub", 16}}));
    EXPECT_TRUE(Search(dir / "nothing*", faAnyFile).empty());
}

// A directory that fails while it is read is no shorter list: the run
// would leave its other files out and report success.
TEST(DirSearchTest, AReadErrorInTheListingFails)
{
    const TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        dir.Write(name, "x");
    int entries = 0;
    ActiveFileCalls().readdir = [&](DIR* directory) -> dirent* {
        if (++entries > 2) {
            // A null from readdir also means the end of the directory; only errno tells the two
            // apart.
            errno = EIO;
            return nullptr;
        }
        return ::readdir(directory);
    };
    DirSearch search;
    // First itself throws, whatever entries came before, so it reads the listing to its end before
    // giving a match.
    EXPECT_THROW(search.First(dir / "*.txt", faAnyFile), Failure);
    // The replaced call refers to the local counter, so it must not outlive this test.
    ActiveFileCalls() = SystemFileCalls();
}

}  // namespace
}  // namespace wandlo
