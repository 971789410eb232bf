// The preview's diff of one file, byte for byte.
#include "cli/Diff.h"
#include "engine/base/CodePage.h"

#include <gtest/gtest.h>
#include <sstream>

namespace wandlo::cli {
namespace {

// Feeds a before and an after text to WriteFileDiff and compares everything it writes with a
// literal string, so a stray byte, marker or line end fails a test. The helper fixes the path to
// t/f.txt for the tests about contents and colour; the tests about names call WriteFileDiff
// themselves and keep the contents trivial. Whether colour is wanted at all is a separate
// decision, checked at the end without writing a diff.
std::string Diff(const std::string& before, const std::string& after, bool colour = false)
{
    std::ostringstream out;
    WriteFileDiff(out, "t/f.txt", before, after, colour);
    return out.str();
}

TEST(DiffTest, FilesWithTheirOwnLineEnds)
{
    // The active code page is global and outlives a test, so it is set before the first diff is
    // made rather than left as an earlier test had it.
    SetActiveCodePage(CodePageId::Utf8);
    struct Case {
        const char* name;
        // An empty `diff` means that nothing at all is written. Where the note about line ends
        // appears, the hunk still shows the new text with the old file's ends:
        // "X\r\nbar\r\nbaz\r\n" replacing "foo\rbar\rbaz\n" becomes the single line
        // "+X\rbar\rbaz". A side left without lines counts as 0,0.
        std::string before, after, diff;
    } const cases[] = {
        {"LF, context cut to three lines",
         "1\n2\n3\n4\nfoo\n6\n7\n8\n9\n", "1\n2\n3\n4\nbar\n6\n7\n8\n9\n",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-foo\n+bar\n 6\n 7\n 8\n"},
        {"CR LF, two runs of changes in one hunk",
         "foo\r\nfoo\r\nx\r\nfoo\r\n", "bar\r\nbar\r\nx\r\nbar\r\n",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,4 +1,4 @@\n-foo\r\n-foo\r\n+bar\r\n+bar\r\n x\r\n-foo\r\n+bar\r\n"},
        {"far apart changes make two hunks",
         "a\n1\n2\n3\n4\n5\n6\n7\na\n", "b\n1\n2\n3\n4\n5\n6\n7\nb\n",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,4 +1,4 @@\n-a\n+b\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-a\n+b\n"},
        {"no final line end kept",
         "x\nfoo", "x\nbar",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,2 +1,2 @@\n x\n-foo\n\\ No newline at end of file\n+bar\n"
         "\\ No newline at end of file\n"},
        {"mixed ends made CR LF: a note, and the hunk in the file's own ends",
         "foo\nx\r\ny\rz", "bar\r\nx\r\ny\r\nz\r\n",
         "Zeilenenden werden CR LF: t/f.txt\n--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,3 +1,3 @@\n-foo\n+bar\n x\r\n y\rz\n"
         "\\ No newline at end of file\n"},
        {"only the line ends change: the note alone", "a\nb", "a\r\nb\r\n", "Zeilenenden werden CR LF: t/f.txt\n"},
        {"nothing changes", "a\nb", "a\nb", ""},
        // patch and git apply end a line at LF only
        {"a lone CR stays inside its line",
         "foo\rbar\rbaz\n", "X\r\nbar\r\nbaz\r\n",
         "Zeilenenden werden CR LF: t/f.txt\n--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,1 +1,1 @@\n-foo\rbar\rbaz\n"
         "+X\rbar\rbaz\n"},
        {"a lone CR ends the file", "x\nfoo\r", "x\nbar\r",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,2 +1,2 @@\n x\n-foo\r\n\\ No newline at end of file\n+bar\r\n"
         "\\ No newline at end of file\n"},
        // Where a file keeps its own line ends, an emptied last line without
        // a line end is no line any more.
        {"an unterminated last line emptied, made CR LF", "x\nab", "x\r\n\r\n",
         "Zeilenenden werden CR LF: t/f.txt\n--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,2 +1,1 @@\n x\n-ab\n"
         "\\ No newline at end of file\n"},
        {"an unterminated last line emptied, own line ends", "x\nab", "x\n",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,2 +1,1 @@\n x\n-ab\n\\ No newline at end of file\n"},
        {"the only line emptied", "ab", "",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,1 +0,0 @@\n-ab\n\\ No newline at end of file\n"},
        {"an emptied line after a lone CR", "x\rab", "x\r",
         "--- a/t/f.txt\n+++ b/t/f.txt\n@@ -1,1 +1,1 @@\n-x\rab\n\\ No newline at end of file\n+x\r\n"
         "\\ No newline at end of file\n"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
    // which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(Diff(c.before, c.after), c.diff) << c.name;
}

TEST(DiffTest, AbsolutePathsGetThePrefixesAsInGit)
{
    std::ostringstream out;
    // The slash that starts the path serves as the one after the prefix, giving a/tmp/f.txt and
    // not a//tmp/f.txt.
    WriteFileDiff(out, "/tmp/f.txt", "a\n", "b\n", false);
    EXPECT_EQ(out.str(), "--- a/tmp/f.txt\n+++ b/tmp/f.txt\n@@ -1,1 +1,1 @@\n-a\n+b\n");
}

// As git writes them: a tab after a name with a space, C quotes around one
// with a tab, line break, quote, backslash or control character; no "."
// or empty parts, which git apply refuses.
TEST(DiffTest, NamesAsPatchAndGitApplyReadThem)
{
    // Each row holds a path and just its two header lines. The rules add up: "s p\tx" is quoted
    // for its tab and also gets the tab after the closing quote for its space. Control bytes turn
    // into three octal digits, while \xfc passes through unchanged, and ".." parts stay because
    // dropping them would name another file.
    const std::pair<std::string, std::string> cases[] = {
        {"sp ace.txt", "--- a/sp ace.txt\t\n+++ b/sp ace.txt\t\n"},
        {"ta\tb.txt", "--- \"a/ta\\tb.txt\"\n+++ \"b/ta\\tb.txt\"\n"},
        {"s p\tx", "--- \"a/s p\\tx\"\t\n+++ \"b/s p\\tx\"\t\n"},
        {"q\"b\\c", "--- \"a/q\\\"b\\\\c\"\n+++ \"b/q\\\"b\\\\c\"\n"},
        {"n\nl\rc", "--- \"a/n\\nl\\rc\"\n+++ \"b/n\\nl\\rc\"\n"},
        {"\x01\x7f\xfc", "--- \"a/\\001\\177\xfc\"\n+++ \"b/\\001\\177\xfc\"\n"},
        {"./t/f.txt", "--- a/t/f.txt\n+++ b/t/f.txt\n"},
        {"././/t//./f.txt", "--- a/t/f.txt\n+++ b/t/f.txt\n"},
        {"//tmp/./f.txt", "--- a/tmp/f.txt\n+++ b/tmp/f.txt\n"},
        {"../t/f.txt", "--- a/../t/f.txt\n+++ b/../t/f.txt\n"},
    };
    for (const auto& [path, header] : cases) {
        std::ostringstream out;
        // The same one-line change for every path gives a fixed hunk, so a mismatch can only come
        // from the header.
        WriteFileDiff(out, path, "a\n", "b\n", false);
        EXPECT_EQ(out.str(), header + "@@ -1,1 +1,1 @@\n-a\n+b\n") << path;
    }
    std::ostringstream out;
    // With only line ends changing there are no header lines, yet the name in the note is quoted
    // as well. It has no a/ or b/ prefix and keeps its leading "./", unlike a name in a header.
    WriteFileDiff(out, "./n\nl", "a\n", "a\r\n", false);
    EXPECT_EQ(out.str(), "Zeilenenden werden CR LF: \"./n\\nl\"\n");
}

TEST(DiffTest, ColourMarksTheLinesButNotTheirEnds)
{
    // The colour is reset before the line end, so the CR of "a\r\n" comes after \033[m together
    // with the LF. The two name lines are bold, the hunk header cyan, removed lines red and added
    // ones green.
    EXPECT_EQ(Diff("a\r\n", "b\r\n", true),
              "\033[1m--- a/t/f.txt\033[m\n\033[1m+++ b/t/f.txt\033[m\n\033[36m@@ -1,1 +1,1 @@\033[m\n"
              "\033[31m-a\033[m\r\n\033[32m+b\033[m\r\n");
}

TEST(DiffTest, ColourOnlyOnATerminalAndNeverWithNoColor)
{
    EXPECT_TRUE(DiffColourWanted(true, nullptr));
    // An empty value counts like an unset one; it takes a non-empty value such as "1" to turn
    // colour off on a terminal.
    EXPECT_TRUE(DiffColourWanted(true, ""));
    EXPECT_FALSE(DiffColourWanted(true, "1"));
    EXPECT_FALSE(DiffColourWanted(false, nullptr));
}

}  // namespace
}  // namespace wandlo::cli
