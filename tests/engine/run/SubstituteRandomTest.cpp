// The fast search and splice against the plain rules: random texts and
// pairs in both code pages and both case modes, and runs of every length.
#include "engine/base/ByteScan.h"
#include "engine/base/CodePage.h"
#include "support/PlainRules.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <random>

namespace wandlo {
namespace {

using Lines = std::vector<std::string>;

// Letters of one code page, each with its case partner where it has one,
// and some characters without: the random texts are drawn from a few of them.
using LetterGroups = std::vector<std::vector<std::string>>;

LetterGroups Utf8Letters()
{
    return {{"a", "A"}, {"b", "B"}, {"x"}, {"\xC3\xA4", "\xC3\x84"}, {"\xCE\xB1", "\xCE\x91"},
            {"\xD1\x90", "\xD0\x80"}, {"\xC3\x9F"}, {"\xC3"}, {"\x84"}, {"\x91"}, {"\x80"},
            {"\xD1", "\xD0"}, {"\x90"}};  // pieces of sequences, whose lowering changes the lead byte
}

// Every byte 80..FF with a case partner in Windows-1252, and some without.
LetterGroups Windows1252Letters()
{
    LetterGroups groups = {{"a", "A"}, {"b", "B"}, {"x"}};
    auto byte = [](int b) { return std::string(1, static_cast<char>(b)); };
    for (auto [upper, lower] : {std::pair{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}})
        groups.push_back({byte(lower), byte(upper)});
    for (int upper = 0xC0; upper <= 0xDE; ++upper)
        if (upper != 0xD7)
            groups.push_back({byte(upper + 0x20), byte(upper)});
    for (int alone : {0x80, 0x81, 0x85, 0x9D, 0xAA, 0xB5, 0xBA, 0xD7, 0xDF, 0xF7})
        groups.push_back({byte(alone)});
    return groups;
}

// What the random texts and pairs are drawn from: a few letters of the
// code page at a time, in both cases, and line ends.
struct Draw {
    std::uint32_t seed;
    int rounds;
    std::size_t maxPairs, textAtoms, patternAtoms;
    // Share of the text's atoms that are a byte no pattern holds, so that
    // candidates lie far apart.
    unsigned fillerPercent = 0;
    // The case mode drawn afresh before every search, else one per round.
    bool flipCase = false;
};

// The fast search must give exactly what the plain rules give. `maxPairs`
// reaches the many-pairs filter, whose pieces span inserts.
void CompareWithThePlainRules(const Draw& draw)
{
    std::mt19937 random(draw.seed);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (CodePageId id : {CodePageId::Utf8, CodePageId::Windows1252}) {
        SetActiveCodePage(id);
        const LetterGroups letters = id == CodePageId::Utf8 ? Utf8Letters() : Windows1252Letters();
        for (int round = 0; round < draw.rounds; ++round) {
            std::vector<std::string> atoms = {"\r\n"};
            for (int k = 0; k < 3; ++k)
                for (const std::string& letter : letters[pick(letters.size())])
                    atoms.push_back(letter);
            auto make = [&](std::size_t maxAtoms, unsigned fillerPercent) {
                std::string s;
                for (std::size_t k = pick(maxAtoms + 1); k > 0; --k)
                    s += fillerPercent != 0 && pick(100) < fillerPercent ? std::string(".") : atoms[pick(atoms.size())];
                return s;
            };
            const std::string text = make(draw.textAtoms, draw.fillerPercent);
            Lines oldLines, newLines;
            for (std::size_t k = 1 + pick(draw.maxPairs); k > 0; --k) {
                std::string pattern = make(draw.patternAtoms, 0);
                pattern.erase(std::remove(pattern.begin(), pattern.end(), '\n'), pattern.end());
                pattern.erase(std::remove(pattern.begin(), pattern.end(), '\r'), pattern.end());
                oldLines.push_back(pattern);
                newLines.push_back(make(2, 0));
            }
            const auto modesSeed = draw.flipCase ? static_cast<std::uint32_t>(random()) : 0u;
            auto modes = [&] {
                if (!draw.flipCase)
                    return test::CaseModes([caseSensitive = round % 2 == 0] { return caseSensitive; });
                return test::CaseModes([flips = std::mt19937(modesSeed)]() mutable { return flips() % 2 == 0; });
            };
            std::uint32_t expectedTotal = 0, total = 0;
            const std::string expected =
                test::PlainSubstitute(text, oldLines, newLines, modes(), CodePageFor(id), expectedTotal);
            const std::string actual = test::EngineSubstitute(text, oldLines, newLines, modes(), total);
            ASSERT_EQ(actual, expected) << "code page " << static_cast<int>(id) << ", round " << round;
            ASSERT_EQ(total, expectedTotal) << "code page " << static_cast<int>(id) << ", round " << round;
        }
    }
    SetActiveCodePage(CodePageId::Utf8);
}

#if defined(WANDLO_SCAN_AVX2)
// The steps a processor without AVX2 takes, for one test.
struct WithoutAvx2 {
    bool before = UseAvx2();
    WithoutAvx2() { UseAvx2() = false; }
    ~WithoutAvx2() { UseAvx2() = before; }  // also when an assertion ends the test early
};
#endif

TEST(SubstituteTextTest, MatchesThePlainRulesOnRandomTexts) { CompareWithThePlainRules({20261222, 4000, 3, 40, 3}); }

TEST(SubstituteTextTest, MatchesThePlainRulesWithManyPairs) { CompareWithThePlainRules({1000, 400, 40, 120, 6}); }

// Texts long enough that the filter's wide steps, its narrow ones and the
// starts one by one all meet matches, at the text's end too, and dense
// enough that one scan ahead finds many candidates for the searches after it.
TEST(SubstituteTextTest, MatchesThePlainRulesOnLongTexts) { CompareWithThePlainRules({77, 300, 2, 600, 4}); }

// Candidates many kilobytes apart: a scan ahead stops after its first one.
TEST(SubstituteTextTest, MatchesThePlainRulesOnSparseTexts) { CompareWithThePlainRules({79, 150, 2, 20000, 3, 99}); }

// What one search found ahead holds only in its case mode.
TEST(SubstituteTextTest, MatchesThePlainRulesWhenTheCaseFlipsBetweenSearches)
{
    CompareWithThePlainRules({81, 600, 3, 600, 3, 0, true});
}

// Matches a fixed gap apart, in both cases, so that over the gaps up to
// past two blocks of the filter every match sits at every place in a block
// and across its edge, and a scan ahead ends among them.
void CompareAtEveryGap()
{
    for (CodePageId id : {CodePageId::Utf8, CodePageId::Windows1252}) {
        SetActiveCodePage(id);
        for (std::size_t gap = 0; gap <= 70; ++gap) {
            std::string text;
            for (int k = 0; text.size() < 3000; ++k)
                text += std::string(gap, '.') + (k % 3 == 0 ? "Ab" : "ab");
            for (const std::string& pattern : {std::string("ab"), std::string("b.a"), std::string(".ab.")})
                for (bool caseSensitive : {true, false}) {
                    std::uint32_t expectedTotal = 0, total = 0;
                    const std::string expected = test::PlainSubstitute(text, {pattern}, {"#"}, caseSensitive,
                                                                       CodePageFor(id), expectedTotal);
                    ASSERT_EQ(test::EngineSubstitute(text, {pattern}, {"#"}, caseSensitive, total), expected)
                        << "gap " << gap << ", " << pattern << ", case-sensitive " << caseSensitive;
                    ASSERT_EQ(total, expectedTotal) << "gap " << gap << ", " << pattern;
                }
        }
    }
    SetActiveCodePage(CodePageId::Utf8);
}

TEST(SubstituteTextTest, MatchesThePlainRulesAtEveryGapBetweenMatches) { CompareAtEveryGap(); }

#if defined(WANDLO_SCAN_AVX2)
TEST(SubstituteTextTest, MatchesThePlainRulesOnLongTextsWithoutAvx2)
{
    WithoutAvx2 narrow;
    CompareWithThePlainRules({78, 300, 2, 600, 4});
    CompareWithThePlainRules({80, 60, 2, 20000, 3, 99});
    CompareWithThePlainRules({82, 300, 3, 600, 3, 0, true});
    CompareAtEveryGap();
}
#endif

// Runs of every length up to past the short copies, behind matches whose
// new lines are shorter, as long and longer: each run moves a few bytes
// within the text, or goes on into the spare buffer.
TEST(SubstituteTextTest, MatchesThePlainRulesForEveryLengthOfPiece)
{
    SetActiveCodePage(CodePageId::Utf8);
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string run;
        for (std::size_t k = 0; k < length; ++k)
            run += static_cast<char>('a' + k % 26);
        const std::string text = "#=#" + run + "#=#" + run + "\r\n";
        for (const char* newLine : {"", "1", "12", "123", "1234567", "12345678901234567"}) {
            std::uint32_t expectedTotal = 0, total = 0;
            const std::string expected =
                test::PlainSubstitute(text, {"#=#"}, {newLine}, true, CodePageFor(CodePageId::Utf8), expectedTotal);
            ASSERT_EQ(test::EngineSubstitute(text, {"#=#"}, {newLine}, true, total), expected) << newLine;
            ASSERT_EQ(total, expectedTotal) << newLine;
        }
    }
}

}  // namespace
}  // namespace wandlo
