/*
 * Pins down how bytes are cut into lines and joined again, by a table of small cases and by seeded
 * random texts. Both hold SplitLines' relatives WorkingText and NormaliseLineEnds to expected
 * results; the random texts take theirs from test::PlainSplitLines, which the table checks against
 * its own rows. The two joined forms differ only at the end: working text closes the last line
 * too, normalised text only where the input did.
 */
#include "engine/text/LineModel.h"
#include "support/PlainRules.h"

#include <gtest/gtest.h>
#include <random>

namespace wandlo {
namespace {

using Lines = std::vector<std::string>;

struct LineCase {
    const char* name;
    std::string bytes;
    Lines lines;
    std::string working;
    std::string normalised;
};

// CR LF is one line end, any other CR or LF is one by itself: "a\r\r\nb" has a CR and then a CR
// LF, so a, an empty line and b. An end that closes the text opens no further line: "a\r" is one
// line, "\r" one empty line, and "" none.
const LineCase kLineCases[] = {
    {"empty", "", {}, "", ""},
    {"no line end", "a", {"a"}, "a\r\n", "a"},
    {"lf lf", "\n\n", {"", ""}, "\r\n\r\n", "\r\n\r\n"},
    {"lone cr", "\r", {""}, "\r\n", "\r\n"},
    {"crlf only", "\r\n", {""}, "\r\n", "\r\n"},
    {"a lf lf b", "a\n\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb"},
    {"lf cr", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb"},
    {"crlf crlf", "a\r\n\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb"},
    {"trailing crlf", "a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n", "a\r\nb\r\n"},
    {"cr cr lf", "a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb"},
    {"trailing cr", "a\r", {"a"}, "a\r\n", "a\r\n"},
    {"blanks stay", " a \t\n", {" a \t"}, " a \t\r\n", " a \t\r\n"},
};

// gtest finds this by the argument's type and shows the name in place of the object's raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineModelTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineModelTest, SplitsAndJoins)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(SplitLines(c.bytes), c.lines);
    EXPECT_EQ(test::PlainSplitLines(c.bytes), c.lines);  // the fuzzers' yardstick agrees
    EXPECT_EQ(WorkingText(c.bytes), c.working);
    EXPECT_EQ(NormaliseLineEnds(c.bytes), c.normalised);
    // The working text is a fixed point of the model.
    EXPECT_EQ(WorkingText(c.working), c.working);
    EXPECT_EQ(SplitLines(c.working), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, LineModelTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) {
                             // gtest takes only letters, digits and underscores here, so "lf lf"
                             // becomes lf_lf. Names must still differ after that.
                             std::string n = testInfo.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Longer random texts, so that line ends fall on every place of the
// blocks that the fast scan reads at once.
TEST(LineModelTest, MatchesThePlainRulesOnRandomTexts)
{
    const std::vector<std::string> atoms = {"a", "bcdefghij", "\r", "\n", "\r\n", "\r\n", std::string(20, 'x')};
    // The fixed seed repeats the same texts on each run, so a reported round can be found again.
    std::mt19937 random(4711);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        for (int k = std::uniform_int_distribution<int>(0, 30)(random); k > 0; --k)
            bytes += atoms[std::uniform_int_distribution<std::size_t>(0, atoms.size() - 1)(random)];
        std::string working, normalised;
        const Lines lines = test::PlainSplitLines(bytes);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            working += lines[i] + "\r\n";
            normalised += lines[i];
            // The last line gets its end only where the input had one: "a\nb" gives "a\r\nb",
            // "a\n" gives "a\r\n".
            if (i + 1 < lines.size() || (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')))
                normalised += "\r\n";
        }
        ASSERT_EQ(WorkingText(bytes), working) << round;
        ASSERT_EQ(NormaliseLineEnds(bytes), normalised) << round;
    }
}

TEST(LineModelTest, UpToFirstNul)
{
    // The length is given because a view made from the bare literal would end at the NUL.
    EXPECT_EQ(UpToFirstNul(std::string_view("ab\0cd", 5)), "ab");
    EXPECT_EQ(UpToFirstNul("abc"), "abc");
    EXPECT_EQ(UpToFirstNul(std::string_view("\0", 1)), "");
}

}  // namespace
}  // namespace wandlo
