// Projects with Windows paths: drive letters, backslashes, shares.
#include "engine/text/ProjectFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

TEST(WindowsProjectBasePathTest, NamesTheCompanionsBesideTheListFile)
{
    // The base is the directory, a backslash and the name up to its first dot. "C:" counts as a
    // directory, so C:web.wdl gives C:\web; a bare name has none and gets no backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\projekte\\web.backup.wdl", "C:\\projekte\\web"},
        {"C:\\web.wdl", "C:\\\\web"},  // a drive root keeps its separator
        {"C:web.wdl", "C:\\web"},
        {"\\\\server\\share\\web.wdl", "\\\\server\\share\\web"},
        {"rel\\web.wdl", "rel\\web"},
        {"web.wdl", "web"},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(ProjectBasePath(path), base) << path;
    EXPECT_EQ(OldLinesPath("C:\\p\\web.wdl"), "C:\\p\\web.wvn");
    EXPECT_EQ(NewLinesPath("C:\\p\\web.wdl"), "C:\\p\\web.wto");
}

TEST(WindowsProjectFilesTest, KeepsDriveAndBackslashEntries)
{
    TempDir dir;
    // Masks, shares and drive-relative names must return exactly as given, neither resolved nor
    // completed.
    const std::vector<std::string> entries = {"C:\\web\\*.htm", "Z:\\tmp\\a b.txt", "\\\\server\\share\\x.txt",
                                              "rel\\*.*", "D:x.txt"};
    const std::string list = dir / "web.wdl";
    SaveListFile(list, entries);
    EXPECT_EQ(ReadBytes(list),
              "C:\\web\\*.htm\r\nZ:\\tmp\\a b.txt\r\n\\\\server\\share\\x.txt\r\nrel\\*.*\r\nD:x.txt\r\n");
    EXPECT_EQ(LoadListFile(list), entries);
    // Written under the derived path but read under the literal one, so a wrongly derived name
    // shows up as a failed load.
    SaveBoxFile(OldLinesPath(list), "alt\r\n");
    EXPECT_EQ(LoadBoxFile(dir / "web.wvn"), "alt\r\n");
}

}  // namespace
}  // namespace wandlo
