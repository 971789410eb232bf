/*
 * Checks the code pages with literal bytes: lower-casing in place, conversion to and from UTF-8,
 * parsing of names, and the choice made from the environment. The byte tests need no setup. The
 * environment test changes variables of the whole process, so it runs in a fixture that removes
 * them afterwards.
 */
#include "engine/base/CodePage.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace wandlo {
namespace {

// Takes the string by value, so that ToLower can overwrite the copy. It gets only a pointer and a
// size, so a result can never be longer or shorter.
std::string Lower(CodePageId id, std::string s)
{
    CodePageFor(id).ToLower(s.data(), s.size());
    return s;
}

TEST(CodePageTest, Windows1252LowersItsOwnLetters)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string low = Lower(CodePageId::Windows1252, all);
    for (int c = 0; c < 256; ++c) {
        int expected = c;
        // 0xD7 is the multiplication sign amid the capitals, and 0xDF is ß; neither has a
        // capital's offset.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            expected = c + 0x20;
        // Š, Œ and Ž lie only 0x10 below their small letters: 0x8A becomes 0x9A.
        if (c == 0x8A || c == 0x8C || c == 0x8E)
            expected = c + 0x10;
        if (c == 0x9F)
            expected = 0xFF;
        // Plain char may be signed; without the cast, 0xE4 could compare as -28.
        EXPECT_EQ(static_cast<unsigned char>(low[c]), expected) << "byte " << c;
    }
}

TEST(CodePageTest, Utf8LowersWhereTheLengthStays)
{
    const std::pair<std::string, std::string> cases[] = {
        {"ABC xyz", "abc xyz"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
        {"\xC3\x9F", "\xC3\x9F"},                                // ß stays
        {"\xCE\xA3", "\xCF\x83"},                                // Σ to σ
        {"\xD0\x96", "\xD0\xB6"},                                // Ж to ж
        {"\xE1\xBA\x9E", "\xE1\xBA\x9E"},                        // ẞ lowers to ß, shorter: stays
        {"\xE2\x84\xAA", "\xE2\x84\xAA"},                        // Kelvin sign lowers to k: stays
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                // Deseret 𐐀
        {"\xC3", "\xC3"},                                        // cut sequence
        {"\xC3\x84\x80", "\xC3\xA4\x80"},                        // stray continuation byte
        {"\xC0\x80\xED\xA0\x80", "\xC0\x80\xED\xA0\x80"},        // overlong, surrogate
        {"\xFF\xFE" "A", "\xFF\xFE" "a"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Lower(CodePageId::Utf8, in), out) << in;
}

TEST(CodePageTest, ConvertsBetween1252AndUtf8)
{
    const CodePage& cp = CodePageFor(CodePageId::Windows1252);
    // The literal is split because \xDF would take the following e as another hex digit. The
    // snowman has no place in 1252 and becomes a question mark.
    EXPECT_EQ(cp.FromUtf8("Größe \xE2\x82\xAC \xE2\x98\x83"), "Gr\xF6\xDF" "e \x80 ?");
    // 0x81 is unassigned in 1252, yet it is kept as U+0081, not replaced.
    EXPECT_EQ(cp.ToUtf8("Gr\xF6\xDF" "e \x80\x81"), "Größe \xE2\x82\xAC\xC2\x81");
    EXPECT_EQ(CodePageFor(CodePageId::Utf8).FromUtf8("Größe"), "Größe");
}

TEST(CodePageTest, ParsesNames)
{
    EXPECT_EQ(ParseCodePageName("utf-8"), CodePageId::Utf8);
    EXPECT_EQ(ParseCodePageName("UTF8"), CodePageId::Utf8);
    EXPECT_EQ(ParseCodePageName("1252"), CodePageId::Windows1252);
    for (const char* name : {"Windows-1252", "cp1252", "latin1", "ISO-8859-1"})
        EXPECT_EQ(ParseCodePageName(name), CodePageId::Windows1252) << name;
    // An unknown name gives no page at all; falling back is left to CodePageFromEnvironment.
    EXPECT_EQ(ParseCodePageName("latin9"), std::nullopt);
}

class CodePageEnvironmentTest : public ::testing::Test {
protected:
    // Runs after a failed expectation too. The variables are removed, not set back to earlier
    // values.
    void TearDown() override
    {
        test::UnsetEnvironment("WANDLO_CODEPAGE");
        test::UnsetEnvironment("LC_ALL");
    }
};

TEST_F(CodePageEnvironmentTest, VariableWinsThenLocaleThenUtf8)
{
    test::SetEnvironment("LC_ALL", "C");
    test::SetEnvironment("WANDLO_CODEPAGE", "1252");
    EXPECT_EQ(CodePageFromEnvironment(), CodePageId::Windows1252);
#ifdef _WIN32
    // On Windows the locale is the ANSI code page, whatever LC_ALL says.
    const CodePageId ansi = ::GetACP() == 1252 ? CodePageId::Windows1252 : CodePageId::Utf8;
    EXPECT_EQ(LocaleCodeset(), "CP" + std::to_string(::GetACP()));
    test::SetEnvironment("WANDLO_CODEPAGE", "bogus");
    EXPECT_EQ(CodePageFromEnvironment(), ansi);
    test::UnsetEnvironment("WANDLO_CODEPAGE");
    EXPECT_EQ(CodePageFromEnvironment(), ansi);
#else
    // An unknown name counts like an unset variable. LC_ALL is still C here, which leads to UTF-8.
    test::SetEnvironment("WANDLO_CODEPAGE", "bogus");
    EXPECT_EQ(CodePageFromEnvironment(), CodePageId::Utf8);
    test::UnsetEnvironment("WANDLO_CODEPAGE");
    EXPECT_EQ(CodePageFromEnvironment(), CodePageId::Utf8);
#endif
}

}  // namespace
}  // namespace wandlo
