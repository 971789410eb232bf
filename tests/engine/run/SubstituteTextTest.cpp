#include "engine/base/CodePage.h"
#include "engine/run/Substitution.h"
#include "support/OneThreadRun.h"
#include "support/PlainRules.h"
#include "support/RecordingHooks.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace wandlo {
namespace {

using test::CallLog;
using test::RecordingHooks;
using test::RecordingPairs;
using Lines = std::vector<std::string>;

struct TextCase {
    const char* name;
    std::string text;
    Lines oldLines, newLines;
    bool caseSensitive;
    std::string result;
    std::uint32_t total;
};

const TextCase kTextCases[] = {
    {"a_to_aa", "aaa\r\n", {"a"}, {"aa"}, false, "aaaaaa\r\n", 3},
    {"aa_to_b", "aaa\r\n", {"aa"}, {"b"}, false, "ba\r\n", 1},
    {"chained_pairs", "ab\r\n", {"a", "b"}, {"b", "c"}, false, "cc\r\n", 3},
    {"missing_new_line_deletes", "xay\r\n", {"a"}, {}, false, "xy\r\n", 1},
    {"empty_old_line_matches_nothing", "abc\r\n", {""}, {"x"}, false, "abc\r\n", 0},
    {"case_ignored", "Abc ABC abc\r\n", {"abc"}, {"xY"}, false, "xY xY xY\r\n", 3},
    {"case_kept", "Abc ABC abc\r\n", {"abc"}, {"xY"}, true, "Abc ABC xY\r\n", 1},
    {"wildcards_literal", "a*b a?b a.b axb\r\n", {"a*b", "a?b", "a.b"}, {"1", "2", "3"}, false,
     "1 2 3 axb\r\n", 3},
    {"no_match_across_line_end", "ab\r\ncd\r\n", {"bc"}, {"X"}, false, "ab\r\ncd\r\n", 0},
    {"new_line_holding_old_line", "x\r\n", {"x"}, {"xx"}, false, "xx\r\n", 1},
    {"umlaut_case_utf8", "\xC3\x84pfel \xC3\xA4pfel\r\n", {"\xC3\xA4pfel"}, {"Birnen"}, false,
     "Birnen Birnen\r\n", 2},
    {"empty_text", "", {"a"}, {"b"}, false, "", 0},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The table's texts are UTF-8, whatever code page the system has.
class SubstituteTextCases : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override { SetActiveCodePage(CodePageId::Utf8); }
    void TearDown() override { SetActiveCodePage(before_); }

private:
    const CodePageId before_ = ActiveCodePage().Id();
};

TEST_P(SubstituteTextCases, GivesTextAndTotal)
{
    const TextCase& c = GetParam();
    CallLog log;
    RecordingPairs pairs(log, c.oldLines, c.newLines);
    RecordingHooks hooks(log);
    hooks.caseSensitive = c.caseSensitive;
    std::string text = c.text;
    std::uint32_t total = 0;
    EXPECT_FALSE(SubstituteText(text, pairs, hooks, total));
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(total, c.total);
}

INSTANTIATE_TEST_SUITE_P(Table, SubstituteTextCases, ::testing::ValuesIn(kTextCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SubstituteTextTest, AsksAndTellsAtTheFixedMoments)
{
    CallLog log;
    RecordingPairs pairs(log, {"a", "q", "b"}, {"X", "", "Y"});
    RecordingHooks hooks(log);
    std::string text = "aab\r\n";
    std::uint32_t total = 5;
    EXPECT_FALSE(SubstituteText(text, pairs, hooks, total));
    EXPECT_EQ(text, "XXY\r\n");
    EXPECT_EQ(log.Joined(),
              "count "
              "old0 case total6 new0 case pump cancel? total7 new0 case pump cancel? "
              "old1 case "
              "old2 case total8 new2 case pump cancel?");
}

TEST(SubstituteTextTest, CaseFlagIsReadBeforeEverySearch)
{
    CallLog log;
    RecordingPairs pairs(log, {"a"}, {"-"});
    RecordingHooks hooks(log);
    // Case-sensitive after the first match: the later "A"s no longer match.
    hooks.onPump = [&](int) { hooks.caseSensitive = true; };
    std::string text = "AAaA\r\n";
    std::uint32_t total = 0;
    SubstituteText(text, pairs, hooks, total);
    // The search after the first match ran before that pump, still ignoring case.
    EXPECT_EQ(text, "---A\r\n");
    EXPECT_EQ(total, 3u);
}

TEST(SubstituteTextTest, CancelStopsAfterThePumpAndKeepsTheFlag)
{
    CallLog log;
    RecordingPairs pairs(log, {"a", "b"}, {"1", "2"});
    RecordingHooks hooks(log);
    hooks.onPump = [&](int n) {
        if (n == 2)
            hooks.cancelFlag = 1;
    };
    std::string text = "aaab\r\n";
    std::uint32_t total = 0;
    EXPECT_TRUE(SubstituteText(text, pairs, hooks, total));
    EXPECT_EQ(text, "11ab\r\n");  // the rest untouched, the later pair not applied
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(hooks.cancelFlag, 1);
    EXPECT_TRUE(log.Only("clear").empty());
    EXPECT_TRUE(log.Only("old1").empty());
}

// Both pairs write their results over the text itself, shortening it; a
// cancel in the second still leaves exactly what was done and the rest.
TEST(SubstituteTextTest, CancelInALaterPairKeepsItsRestAfterShorterResults)
{
    CallLog log;
    RecordingPairs pairs(log, {"aa", "b"}, {"", ""});
    RecordingHooks hooks(log);
    hooks.onPump = [&](int n) {
        if (n == 3)
            hooks.cancelFlag = 1;
    };
    std::string text = "aaXbbb\r\n";
    std::uint32_t total = 0;
    EXPECT_TRUE(SubstituteText(text, pairs, hooks, total));
    EXPECT_EQ(text, "Xb\r\n");
    EXPECT_EQ(total, 3u);
}

// The new box edited during the run: a new line longer than the old one
// after shorter ones, so the result no longer fits over the text it reads.
TEST(SubstituteTextTest, ANewLineThatGrowsDuringThePairGoesInWhole)
{
    struct EditedNewBox : LinePairs {
        EditedNewBox() : LinePairs("a", "") {}
        const std::string& NewLine(std::size_t) override { return lines[std::min(calls++, lines.size() - 1)]; }
        std::vector<std::string> lines = {"", "xyz", "", "pq"};
        std::size_t calls = 0;
    } pairs;
    CallLog log;
    RecordingHooks hooks(log);
    std::string text = "a-a-a-a\r\n";
    std::uint32_t total = 0;
    EXPECT_FALSE(SubstituteText(text, pairs, hooks, total));
    EXPECT_EQ(text, "-xyz--pq\r\n");
    EXPECT_EQ(total, 4u);
}

TEST(SubstituteTextTest, ANewLineThatFailsCountsAsEmpty)
{
    CallLog log;
    RecordingPairs pairs(log, {"b"}, {"x"});
    pairs.failNewLine = true;
    RecordingHooks hooks(log);
    std::string text = "abcb\r\n";
    std::uint32_t total = 0;
    SubstituteText(text, pairs, hooks, total);
    EXPECT_EQ(text, "ac\r\n");
    EXPECT_EQ(total, 2u);
}

// Memory running out while the text grows is no empty new line: it ends
// the run, so that no match is silently deleted.
TEST(SubstituteTextTest, MemoryExhaustionWhileAppendingIsNoEmptyNewLine)
{
    struct OutOfMemoryPairs : LinePairs {
        OutOfMemoryPairs() : LinePairs("a", "b") {}
        const std::string& NewLine(std::size_t) override { throw std::bad_alloc(); }
    } pairs;
    CallLog log;
    RecordingHooks hooks(log);
    std::string text = "aa\r\n";
    std::uint32_t total = 0;
    EXPECT_THROW(SubstituteText(text, pairs, hooks, total), std::bad_alloc);
}

TEST(SubstituteTextTest, TotalWrapsAsAnUnsigned32BitCounter)
{
    CallLog log;
    RecordingPairs pairs(log, {"a"}, {"b"});
    RecordingHooks hooks(log);
    std::string text = "aa\r\n";
    std::uint32_t total = 0xFFFFFFFFu;
    SubstituteText(text, pairs, hooks, total);
    EXPECT_EQ(total, 1u);
}

TEST(FindPatternTest, FollowsTheRules)
{
    SetActiveCodePage(CodePageId::Utf8);
    EXPECT_EQ(FindPattern("", "abc", true), 0u);
    EXPECT_EQ(FindPattern("a", "", false), 0u);
    EXPECT_EQ(FindPattern("abcd", "abc", false), 0u);
    EXPECT_EQ(FindPattern("B", "abcb", true), 0u);
    EXPECT_EQ(FindPattern("B", "abcb", false), 2u);
    EXPECT_EQ(FindPattern("c", "abcb", true), 3u);
}

// Upper-case letters of Windows-1252 among the bytes 80..BF right behind a
// match: each is a letter of its own there, not the tail of a character.
TEST(SubstituteTextTest, Windows1252FindsMatchesRightBehindAMatch)
{
    SetActiveCodePage(CodePageId::Windows1252);
    for (auto [upper, lower] : {std::pair{'\x8A', '\x9A'}, {'\x8C', '\x9C'}, {'\x8E', '\x9E'}, {'\x9F', '\xFF'}})
        for (char pattern : {upper, lower}) {
            std::uint32_t total = 0;
            EXPECT_EQ(test::EngineSubstitute(std::string(3, upper) + "\r\n", {std::string(1, pattern)}, {""}, false,
                                             total),
                      "\r\n");
            EXPECT_EQ(total, 3u) << std::hex << int(static_cast<unsigned char>(pattern));
        }
    SetActiveCodePage(CodePageId::Utf8);
}

// A pattern without ASCII bytes is searched block by block: letters whose
// lowering changes the lead byte, and pieces of them, around a block edge.
TEST(SubstituteTextTest, MatchesThePlainRulesAcrossTheSearchBlocks)
{
    SetActiveCodePage(CodePageId::Utf8);
    const Lines patterns = {"\xD1\x90", "\xD1", "\x90\xD1", "\x80", "\xD0\x80\xD1"};
    for (std::size_t edge = (1 << 16) - 8; edge < (1 << 16) + 8; ++edge) {
        std::string text;
        while (text.size() + 2 <= edge)
            text += "\xCE\xB1";
        text.resize(edge, 'x');
        text += "\xD0\x80\xD0\x80\xD0\x80\x90\xD1\xD0\x80\xCE\xB1\xCE\xB1\r\n";
        for (const std::string& pattern : patterns) {
            std::uint32_t expectedTotal = 0, total = 0;
            const std::string expected =
                test::PlainSubstitute(text, {pattern}, {"-"}, false, CodePageFor(CodePageId::Utf8), expectedTotal);
            ASSERT_EQ(test::EngineSubstitute(text, {pattern}, {"-"}, false, total), expected) << edge;
            ASSERT_EQ(total, expectedTotal) << edge;
        }
    }
}

}  // namespace
}  // namespace wandlo
