/*
 * Checks how a directory and a choice of files or a mask become list entries. AddFiles joins the
 * directory with each selected name, or with the typed text when nothing is selected;
 * AddSubdirectories joins the mask to the directories below the start. Both hand their entries one
 * by one to a callback, which the tests use to collect them or to fail midway.
 */
#include "form/AddEntries.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

using test::kSeparator;

std::vector<std::string> Added(const std::string& directory, const std::string& typed,
                               const std::vector<std::string>& selected)
{
    std::vector<std::string> entries;
    AddFiles(directory, typed, selected, [&](const std::string& entry) { entries.push_back(entry); });
    return entries;
}

TEST(AddEntriesTest, TypedTextOnlyWhereNoFileIsSelected)
{
    const std::string dir = std::string("d") + kSeparator + "e";
    const std::string in = dir + kSeparator;
    EXPECT_EQ(Added(dir, "*.txt", {}), std::vector<std::string>{in + "*.txt"});
    EXPECT_EQ(Added(dir, "*.txt", {"a.txt", "b.txt"}), (std::vector<std::string>{in + "a.txt", in + "b.txt"}));
}

// Entries found before a failure stay with the caller.
TEST(AddEntriesTest, EachEntryGoesOutBeforeTheNextIsMade)
{
    std::vector<std::string> entries;
    EXPECT_THROW(AddFiles("d", "", {"a", "b"},
                          [&](const std::string& entry) {
                              // The callback takes "a" and throws at "b"; the exception must pass
                              // through AddFiles to the caller.
                              if (!entries.empty())
                                  throw std::runtime_error("voll");
                              entries.push_back(entry);
                          }),
                 std::runtime_error);
    EXPECT_EQ(entries, std::vector<std::string>{std::string("d") + kSeparator + "a"});
}

// The dialog's directory has no trailing separator but at the root; both
// give entries with one separator between each level.
TEST(AddEntriesTest, SubdirectoriesWithTheMaskWithOrWithoutTrailingSeparator)
{
    test::TempDir dir;
    dir.MakeDir(std::string("a") + kSeparator + "b");
    // The start directory itself gets no entry, and a parent comes before its child. No .htm file
    // exists here: the mask is appended, not matched.
    const std::string expected[] = {dir / "a" + kSeparator + "*.htm",
                                    dir / "a" + kSeparator + "b" + kSeparator + "*.htm"};
    // The second start ends in a separator, yet the expected entries are the same.
    for (const std::string& start : {dir.path(), dir.path() + kSeparator}) {
        std::vector<std::string> entries;
        AddSubdirectories(start, "*.htm", [&](const std::string& entry) { entries.push_back(entry); });
        EXPECT_EQ(entries, std::vector<std::string>(std::begin(expected), std::end(expected))) << start;
    }
}

}  // namespace
}  // namespace wandlo
