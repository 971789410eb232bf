/*
 * Checks how a project's files are named, written and read: the list file and the two box files
 * beside it. Companion paths are derived from the list's path; saved files are compared byte by
 * byte, and loads are fed bytes written directly. Both loaders accept mixed line ends and stop at
 * the first NUL. A list is saved with CR LF after each entry, a box exactly as its text stands.
 */
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/text/ProjectFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// POSIX paths; WindowsProjectBasePathTest has Windows'.
#ifndef _WIN32
TEST(ProjectBasePathTest, NamesTheCompanionsAfterTheListFile)
{
    // The file name is cut at its first dot, so web.backup.wdl gives web and .wdl gives nothing.
    // The directory keeps a separator it ends in and the join adds another: "/" and "web" make
    // "//web".
    const std::pair<const char*, const char*> cases[] = {
        {"/projekte/web.backup.wdl", "/projekte/web"},
        {"/projekte/web", "/projekte/web"},
        {"/projekte/web.txt", "/projekte/web"},
        {"/projekte/.wdl", "/projekte/"},
        {"/web.wdl", "//web"},
        {"/projekte//web.wdl", "/projekte///web"},
        {"web.wdl", "web"},
        {"rel/dir/web.wdl", "rel/dir/web"},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(ProjectBasePath(path), base) << path;
    EXPECT_NO_THROW(CheckListPath("/p/web.wdl"));
    EXPECT_NO_THROW(CheckListPath("/p/web.wvn.wdl"));
    // With this name the list would be its own companion: its base is /p/web, and the old lines go
    // to /p/web.wvn. Only the last extension counts, so web.wvn.wdl passes above.
    EXPECT_THROW(CheckListPath("/p/web.wvn"), Failure);
    EXPECT_THROW(CheckListPath("web.wto"), Failure);
    EXPECT_EQ(OldLinesPath("/p/web.wdl"), "/p/web.wvn");
    EXPECT_EQ(NewLinesPath("/p/web.wdl"), "/p/web.wto");
}
#endif

class ProjectFilesTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no test sees the files of another.
    TempDir dir;
};

TEST_F(ProjectFilesTest, ListFileBytes)
{
    const std::string f = dir / "l.wdl";
    SaveListFile(f, {"a", "b"});
    EXPECT_EQ(ReadBytes(f), "a\r\nb\r\n");
    SaveListFile(f, {});
    EXPECT_EQ(ReadBytes(f), "");
    // Empty and repeated entries keep their places; an empty entry is a bare CR LF, unlike the
    // empty file of a list without entries.
    SaveListFile(f, {"", "x", "x", ""});
    EXPECT_EQ(ReadBytes(f), "\r\nx\r\nx\r\n\r\n");
    EXPECT_EQ(LoadListFile(f), (std::vector<std::string>{"", "x", "x", ""}));
}

TEST_F(ProjectFilesTest, ListFileReading)
{
    // Lengths are given where a NUL lies inside. A byte order mark stays part of the first entry;
    // its literal is split because the hex escape would take in the a.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"", {}},
        {"\r\n", {""}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"\xEF\xBB\xBF" "a", {"\xEF\xBB\xBF" "a"}},
    };
    for (const auto& [bytes, entries] : cases)
        EXPECT_EQ(LoadListFile(dir.Write("l.wdl", bytes)), entries);
}

TEST_F(ProjectFilesTest, BoxFiles)
{
    const std::string f = dir / "b.wvn";
    SaveBoxFile(f, "x\r\ny\r\n");
    EXPECT_EQ(ReadBytes(f), "x\r\ny\r\n");
    EXPECT_EQ(LoadBoxFile(f), "x\r\ny\r\n");
    SaveBoxFile(f, "");
    EXPECT_EQ(ReadBytes(f), "");
    EXPECT_EQ(LoadBoxFile(f), "");
    // Loading turns each line end into CR LF but adds none to an open last line: "x\ny" ends in y.
    const std::pair<std::string, std::string> reads[] = {
        {"x\ny", "x\r\ny"},
        {"x\n\ry", "x\r\n\r\ny"},
        {"x\r", "x\r\n"},
        {std::string("x\ny\0z", 5), "x\r\ny"},
    };
    for (const auto& [bytes, text] : reads)
        EXPECT_EQ(LoadBoxFile(dir.Write("b.wto", bytes)), text);
}

TEST_F(ProjectFilesTest, LargeAndOddProjectFiles)
{
    std::vector<std::string> many;
    for (int i = 0; i < 100000; ++i)
        many.push_back("/p/" + std::to_string(i) + ".txt");
    many.push_back(std::string(1 << 20, 'L'));
    // Bytes that are not valid UTF-8 must come back unchanged.
    many.push_back("\xFF\xFE invalid \xC3");
    const std::string f = dir / "big.wdl";
    SaveListFile(f, many);
    EXPECT_EQ(LoadListFile(f), many);
    const std::string box = std::string(1 << 20, 'x') + "\r\n\r\n" + std::string(10, '\xE4');
    SaveBoxFile(dir / "big.wvn", box);
    EXPECT_EQ(LoadBoxFile(dir / "big.wvn"), box);
#ifndef _WIN32
    ::mkfifo((dir / "fifo.wdl").c_str(), 0644);
    EXPECT_THROW(LoadListFile(dir / "fifo.wdl"), Failure);  // refused at once, not waited on
#endif
}

TEST_F(ProjectFilesTest, MissingFilesGiveTheOpenMessage)
{
    // Caught by hand because EXPECT_THROW would not give access to the message.
    try {
        LoadBoxFile(dir / "none.wto");
        FAIL();
    } catch (const Failure& e) {
        // The message is in the code page in force, the path as it is.
        EXPECT_EQ(WithFullStop(e.what()),
                  "Datei " + (dir / "none.wto") + ActiveCodePage().FromUtf8(" kann nicht geöffnet werden."));
    }
    // The directory exists, so this failure comes from its kind and not from a missing name.
    EXPECT_THROW(LoadListFile(dir.path()), Failure);
}

}  // namespace
}  // namespace wandlo
