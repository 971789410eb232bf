// One pattern searched again and again: what a search finds ahead holds for
// the searches after it only on the same text, from its start on, and in
// its case mode.
#include "engine/base/CodePage.h"
#include "engine/search/PatternSearch.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace wandlo {
namespace {

constexpr std::size_t kNone = std::string::npos;

class PatternSearchTest : public ::testing::Test {
protected:
    void TearDown() override { SetActiveCodePage(CodePageId::Utf8); }
};

// Also for a pattern without ASCII bytes, searched in lowered blocks.
TEST_F(PatternSearchTest, SearchesBehindTheLastStartAfresh)
{
    SetActiveCodePage(CodePageId::Utf8);
    for (const std::string pattern : {"ab", "\xCE\xB1\xCE\xB2"}) {
        const std::size_t m = pattern.size(), second = 40 + m + 40;
        const std::string text = std::string(40, '.') + pattern + std::string(40, '.') + pattern;
        const std::string_view view = text;
        for (bool caseSensitive : {true, false}) {
            PatternSearch search(pattern, ActiveCodePage());
            EXPECT_EQ(search.Find(view.substr(41), caseSensitive), second - 41);
            EXPECT_EQ(search.Find(view.substr(10), caseSensitive), 30u);
            EXPECT_EQ(search.Find(view.substr(40), caseSensitive), 0u);  // from the match just found
            EXPECT_EQ(search.Find(view.substr(42), caseSensitive), second - 42);
            EXPECT_EQ(search.Find(view.substr(second + 1), caseSensitive), kNone);
            EXPECT_EQ(search.Find(view, caseSensitive), 40u);
        }
    }
}

// A lone tail byte of UTF-8 is a character of its own only where the text
// starts with it: a later start can make a match where an earlier one
// found none.
TEST_F(PatternSearchTest, MatchesThatTheStartOfTheTextMakes)
{
    SetActiveCodePage(CodePageId::Utf8);
    const std::string text = "\xD0\x90" "a";  // the capital A of Cyrillic, then a
    const std::string_view view = text;
    PatternSearch search("\x90" "a", ActiveCodePage());
    EXPECT_EQ(search.Find(view, false), kNone);  // the whole text lowers to D0 B0 a
    EXPECT_EQ(search.Find(view.substr(1), false), 0u);
}

TEST_F(PatternSearchTest, FindsWhatTheOtherCaseModeLeftOut)
{
    for (CodePageId id : {CodePageId::Utf8, CodePageId::Windows1252}) {
        SetActiveCodePage(id);
        const std::string text = "ab" + std::string(50, '.') + "AB";
        const std::string_view view = text;
        PatternSearch search("ab", ActiveCodePage());
        EXPECT_EQ(search.Find(view, true), 0u);
        EXPECT_EQ(search.Find(view.substr(2), false), 50u);
        EXPECT_EQ(search.Find(view.substr(2), true), kNone);
        EXPECT_EQ(search.Find(view.substr(3), false), 49u);
    }
}

// Bytes behind the start may change between searches, as a substitution
// writes its result there; another text is searched afresh.
TEST_F(PatternSearchTest, SearchesAnotherTextAfresh)
{
    SetActiveCodePage(CodePageId::Utf8);
    std::string text = "ab.ab.ab";
    PatternSearch search("ab", ActiveCodePage());
    EXPECT_EQ(search.Find(text, true), 0u);
    text.replace(0, 3, "xyz");
    EXPECT_EQ(search.Find(std::string_view(text).substr(3), true), 0u);
    const std::string other = "...ab";
    EXPECT_EQ(search.Find(other, true), 3u);
    EXPECT_EQ(search.Find(std::string_view(text).substr(6), true), 0u);
}

}  // namespace
}  // namespace wandlo
