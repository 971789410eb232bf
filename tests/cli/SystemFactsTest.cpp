// What wandlo-run asks the system beside the engine, on each platform.
#include "cli/SystemFacts.h"
#include "engine/base/CodePage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <regex>

namespace wandlo {
namespace {

using cli::MatchesNameGlob;

// Names on Windows know no case; on POSIX they do.
#ifdef _WIN32
constexpr bool kNamesKnowCase = false;
#else
// The case test expects the inverse of this: its rows differ from their names only in case, so
// they must match just where this is false.
constexpr bool kNamesKnowCase = true;
#endif

struct GlobCase {
    const char* glob;
    const char* name;
    bool matches;
};

TEST(SystemFactsTest, NameGlobsMatchAsTheShellsPatterns)
{
    // Edge rows: "*" also takes a leading dot, a "]" right after "[" or "[!" is a member of the
    // set rather than its end, and a "[" that is never closed stands for itself.
    const GlobCase cases[] = {
        {"build", "build", true},
        {"build", "builds", false},
        {"build*", "build", true},
        {"build*", "build-x", true},
        {"*", ".git", true},
        {"*.tmp", "a.tmp", true},
        {"*.tmp", "a.tmp.x", false},
        {"*x*y", "axbxcy", true},
        {"*x*y", "axbxc", false},
        {"b?ild", "build", true},
        {"b?ild", "bild", false},
        {"?", "", false},
        {"[bc]uild", "cuild", true},
        {"[bc]uild", "duild", false},
        {"[!bc]uild", "duild", true},
        {"[!bc]uild", "build", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[", "[", true},
        {"a[", "a[", true},
        {"**a", "bba", true},
        {"node_modules", "node_module", false},
    };
    for (const GlobCase& c : cases)
        EXPECT_EQ(MatchesNameGlob(c.glob, c.name), c.matches) << c.glob << " against " << c.name;
}

TEST(SystemFactsTest, NameGlobsKnowCaseWhereTheNamesDo)
{
    const GlobCase cases[] = {{"Build*", "build-x", true}, {"*.TMP", "a.tmp", true}, {"[A-C]x", "bx", true}};
    // "[A-C]x" reaches "bx" only if case is ignored inside a range too.
    for (const GlobCase& c : cases)
        EXPECT_EQ(MatchesNameGlob(c.glob, c.name), !kNamesKnowCase) << c.glob << " against " << c.name;
}

#ifdef _WIN32
// "?" is one character of the code page in force, also one of two bytes in
// UTF-8 (fnmatch on POSIX takes the locale's characters instead).
TEST(SystemFactsTest, NameGlobsTakeACharacterOfTheCodePage)
{
    SetActiveCodePage(CodePageId::Utf8);
    EXPECT_TRUE(MatchesNameGlob("b?ild", "b\xC3\xBCild"));
    // Taken byte by byte, the set would use up only \xC3, and "x" would then meet \xBC.
    EXPECT_TRUE(MatchesNameGlob("[\xC3\xA4\xC3\xBC]x", "\xC3\xBCx"));
    SetActiveCodePage(CodePageId::Windows1252);
    EXPECT_TRUE(MatchesNameGlob("b?ild", "b\xFCild"));
    // In 1252 these two bytes are two characters: "?" takes \xC3, and "i" fails against \xBC.
    EXPECT_FALSE(MatchesNameGlob("b?ild", "b\xC3\xBCild"));
    // The code page outlasts the test body, so 1252 must not stay in force for later tests in this
    // process.
    SetActiveCodePage(CodePageId::Utf8);
}
#endif

TEST(SystemFactsTest, OnlyWhatIsThereButNoFileIsTold)
{
    const test::TempDir dir;
    const std::string file = dir.Write("a.txt", "x");
    const std::string sub = dir.MakeDir("sub");
    EXPECT_FALSE(cli::IsThereButNoFile(file));
    EXPECT_TRUE(cli::IsThereButNoFile(sub));
    // A missing path gives false just as a regular file does, so false alone does not prove that a
    // file exists.
    EXPECT_FALSE(cli::IsThereButNoFile(dir / "missing"));
}

TEST(SystemFactsTest, LocalTimeHasSecondsInIsoOrder)
{
    // Only the shape is checked, because the digits depend on the machine's time zone.
    EXPECT_TRUE(std::regex_match(cli::LocalTimeText(86400 * 365), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(SystemFactsTest, FullPathIsAbsoluteWhereTheFileIsFound)
{
    const test::TempDir dir;
    const std::string file = dir.Write("a.txt", "x");
    const std::string full = cli::FullPath(file);
    // Six characters are the separator plus the five of "a.txt"; a shorter result would make
    // substr throw.
    EXPECT_EQ(full.substr(full.size() - 6), std::string(1, test::kSeparator) + "a.txt");
    EXPECT_EQ(cli::FullPath(full), full);
    // A path that finds no file comes back unchanged.
    EXPECT_EQ(cli::FullPath(dir / "missing.txt"), dir / "missing.txt");
}

}  // namespace
}  // namespace wandlo
