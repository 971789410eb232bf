#include "support/PlainRules.h"

#include <gtest/gtest.h>

namespace wandlo::test {
namespace {

// The plain searches that the fast ones are held against, checked on their
// own: both code pages' lowering, one-based positions, no empty match.
struct PosCase {
    const char* sub;
    const char* s;
    std::size_t utf8;
    std::size_t cp1252;
};

// Texts in bytes: "\xC3\x84" is Ä in UTF-8, "\xC4" is Ä in Windows-1252.
const PosCase kPosCases[] = {
    {"abc", "xxABCabc", 3, 3},
    {"ABC", "xabc", 2, 2},
    {"", "abc", 0, 0},
    {"a", "", 0, 0},
    {"abcd", "abc", 0, 0},
    {"*.?", "a*.?b", 2, 2},
    {"\xC3\xA4", "x\xC3\x84", 2, 0},     // ä against Ä, UTF-8 bytes
    {"\xE4", "x\xC4", 0, 2},             // ä against Ä, 1252 bytes
    {"\x9A", "\x8A", 0, 1},              // š against Š in 1252
    {"\xFF", "\x9F", 0, 1},              // ÿ against Ÿ in 1252
    {"\xF7", "\xD7", 0, 0},              // × has no lower case
    {"\xCE\xB1", "\xCE\x91", 1, 0},      // α against Α, UTF-8
    {"ss", "\xC3\x9F", 0, 0},            // ß is not ss
    {"i", "\xC4\xB0", 0, 0},             // İ lowers to two code points: left alone
};

void PrintTo(const PosCase& c, std::ostream* os) { *os << c.sub << " in " << c.s; }

class PosIgnoreCaseTest : public ::testing::TestWithParam<PosCase> {};

TEST_P(PosIgnoreCaseTest, FindsInBothCodePages)
{
    const PosCase& c = GetParam();
    EXPECT_EQ(PosIgnoreCase(c.sub, c.s, CodePageFor(CodePageId::Utf8)), c.utf8);
    EXPECT_EQ(PosIgnoreCase(c.sub, c.s, CodePageFor(CodePageId::Windows1252)), c.cp1252);
}

INSTANTIATE_TEST_SUITE_P(Table, PosIgnoreCaseTest, ::testing::ValuesIn(kPosCases));

TEST(PosExactTest, IsCaseSensitiveAndOneBased)
{
    EXPECT_EQ(PosExact("abc", "ABCabc"), 4u);
    EXPECT_EQ(PosExact("abc", "ABC"), 0u);
    EXPECT_EQ(PosExact("", "x"), 0u);
    EXPECT_EQ(PosExact(std::string_view("a\0b", 3), std::string_view("xa\0b", 4)), 2u);
}

}  // namespace
}  // namespace wandlo::test
