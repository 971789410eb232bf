// The fast search and splice against the plain rules: random texts and
// pairs in both code pages and both case modes, and runs of every length;
// and a file read in pieces against its whole text.
#include "engine/base/ByteScan.h"
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/run/FilePieces.h"
#include "engine/run/PairSubstitution.h"
#include "engine/text/LineModel.h"
#include "engine/text/OwnLines.h"
#include "engine/text/TextFile.h"
#include "support/PlainRules.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <optional>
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

// The pairs and the case mode of one file read in pieces; the cancel asked
// for from the `cancelAfter`th substitution on.
class FixedPairsAndCase : public RunHooks, public PairSource {
public:
    FixedPairsAndCase(Lines oldLines, Lines newLines, bool caseSensitive)
        : old_(std::move(oldLines)), new_(std::move(newLines)), caseSensitive_(caseSensitive)
    {
    }
    std::size_t PairCount() override { return old_.size(); }
    std::string OldLine(std::size_t i) override { return old_[i]; }
    const std::string& NewLine(std::size_t i) override { return new_[i]; }
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t total) override { total_ = total; }
    void Pump() override {}
    bool CancelRequested() override { return cancelAfter && total_ >= *cancelAfter; }
    void ClearCancel() override {}

    std::optional<std::uint32_t> cancelAfter;

private:
    Lines old_, new_;
    bool caseSensitive_;
    std::uint32_t total_ = 0;
};

// What the whole file becomes: the text the run that holds it whole
// writes, or the failure's message and the substitutions before it, or
// nothing for a file holding a NUL byte.
struct WholeResult {
    bool clean = true;
    std::string text, failure;
    std::uint32_t total = 0;
    bool stopped = false;
};

WholeResult SubstituteWhole(const std::string& path, const std::string& bytes, FixedPairsAndCase& pairs,
                            const RunSettings& settings)
{
    WholeResult whole;
    if (bytes.find('\0') != std::string::npos) {
        whole.clean = false;
        return whole;
    }
    whole.text = settings.keepLineEnds ? bytes : WorkingText(bytes);
    try {
        whole.stopped = SubstituteFileText(path, whole.text, pairs, pairs, whole.total, *settings.codePage);
    } catch (...) {
        whole.failure = MessageOf(std::current_exception());
    }
    return whole;
}

// The file "f.txt" in `dir`, holding `bytes`, read in pieces of about
// `pieceBytes`, held whole or streamed to its replacement, which is then
// put in place (and the file given its bytes again); compared with the
// whole.
void ComparePieces(const test::TempDir& dir, const std::string& bytes, FixedPairsAndCase& pairs,
                   const RunSettings& settings, std::size_t pieceBytes, bool stream, const WholeResult& whole)
{
    const std::string path = dir / "f.txt";
    const std::string where = "piece bytes " + std::to_string(pieceBytes) + (stream ? ", streamed" : ", held") +
        (settings.keepLineEnds ? ", own line ends" : ", working text");
    std::uint32_t count = 0;
    FileStamp stamp;
    Pieces pieces;
    std::string failure;
    try {
        pieces = SubstituteInPieces(path, bytes.size(), pairs, pairs, count, settings, pieceBytes, stream, stamp);
        if (pieces.refusal)
            failure = MessageOf(pieces.refusal);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    ASSERT_EQ(failure, whole.failure) << where;
    if (!failure.empty()) {
        EXPECT_EQ(count, whole.total) << where;
        EXPECT_FALSE(pieces.writer) << where;
        EXPECT_EQ(test::ReadBytes(path), bytes) << where;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << where;
        return;
    }
    ASSERT_EQ(pieces.clean, whole.clean) << where;
    if (!whole.clean) {
        EXPECT_FALSE(pieces.writer) << where;
        EXPECT_EQ(test::ReadBytes(path), bytes) << where;
        return;
    }
    EXPECT_EQ(count, whole.total) << where;
    EXPECT_EQ(pieces.stopped, whole.stopped) << where;
    if (!stream) {
        EXPECT_TRUE(pieces.text == whole.text) << where;
        return;
    }
    if (settings.keepLineEnds && whole.total == 0) {
        // Such a file is not written: nothing was made for it.
        EXPECT_FALSE(pieces.writer) << where;
        EXPECT_TRUE(pieces.text.empty()) << where;
        return;
    }
    ASSERT_TRUE(pieces.writer && !pieces.writer->InPlace()) << where;
    std::optional<PreparedWrite>& write = pieces.writer->Wait();
    ASSERT_TRUE(write) << where << ": " << MessageOf(pieces.writer->Failure());
    CommitWholeFile(*write);
    EXPECT_TRUE(test::ReadBytes(path) == whole.text) << where;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << where;
    dir.Write("f.txt", bytes);
}

// A file read in pieces gives what its whole text gives, wherever the
// pieces are cut: a piece size of every length up to past the file puts a
// boundary at every place once, inside a match, inside a CR LF, right
// after a lone CR, between the old line a pair makes and the next pair's
// old line it makes. Random texts of short lines with every kind of line
// end (or only lone CRs, and lines longer than a piece), several pairs
// whose new lines make the old lines of the pairs after them, both case
// modes, both code pages and both line-end modes.
TEST(SubstituteTextTest, PiecesGiveWhatTheWholeTextGives)
{
    std::mt19937 random(20261225);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const test::TempDir dir;
    const Lines atoms = {"a", "b", "A", "B", "x", "\xC3\x84", "\xC3\xA4", "\xC3", "\x84", "\n", "\r\n", "\r"};
    // Every third round a text whose lines end only in a lone CR, and in
    // some of those lines longer than most pieces.
    const Lines loneCrAtoms = {"a", "b", "A", "B", "x", "\xC3\x84", "\xC3\xA4", "\xC3", "\x84", "\r"};
    const Lines letters = {"a", "b", "A", "B", "x", "\xC3\x84", "\xC3\xA4", "\xC3", "\x84"};
    for (int round = 0; round < 120; ++round) {
        const CodePageId id = round % 4 < 2 ? CodePageId::Utf8 : CodePageId::Windows1252;
        RunSettings settings;
        settings.codePage = &CodePageFor(id);
        settings.keepLineEnds = round % 2 == 1;
        std::string bytes;
        const Lines& drawn = round % 3 == 2 ? loneCrAtoms : atoms;
        const std::size_t letterRun = round % 5 == 4 ? 12 : 1;
        for (std::size_t k = 20 + pick(60); k > 0; --k) {
            const std::string& atom = drawn[pick(drawn.size())];
            for (std::size_t run = atom == "\r" ? 1 : letterRun; run > 0; --run)
                bytes += atom;
        }
        if (round % 10 == 9)
            bytes.insert(pick(bytes.size() + 1), 1, '\0');
        auto word = [&](std::size_t most) {
            std::string s;
            for (std::size_t k = pick(most + 1); k > 0; --k)
                s += letters[pick(letters.size())];
            return s;
        };
        Lines oldLines, newLines;
        for (std::size_t k = 1 + pick(4); k > 0; --k) {
            // Often the old line holds what the pair before makes.
            std::string oldLine = !newLines.empty() && pick(2) == 0 ? newLines.back() + word(1) : word(3);
            if (oldLine.empty())
                oldLine = "a";
            oldLines.push_back(oldLine);
            newLines.push_back(word(3));
        }
        FixedPairsAndCase pairs(oldLines, newLines, round % 8 < 4);
        const std::string path = dir.Write("f.txt", bytes);
        const WholeResult whole = SubstituteWhole(path, bytes, pairs, settings);
        if (whole.clean && whole.failure.empty()) {
            std::uint32_t plainTotal = 0;
            const std::string plain = test::PlainSubstitute(settings.keepLineEnds ? bytes : WorkingText(bytes),
                                                            oldLines, newLines, round % 8 < 4,
                                                            CodePageFor(id), plainTotal);
            ASSERT_TRUE(whole.text == plain) << "round " << round;
        }
        for (std::size_t pieceBytes = 1; pieceBytes <= bytes.size() + 1; ++pieceBytes) {
            FixedPairsAndCase piecePairs(oldLines, newLines, round % 8 < 4);
            ComparePieces(dir, bytes, piecePairs, settings, pieceBytes, false, whole);
            if (HasFatalFailure())
                FAIL() << "round " << round;
        }
        // Streamed, with a replacement synced each time: a few sizes.
        for (std::size_t pieceBytes : {std::size_t{1}, 1 + pick(bytes.size()), 1 + pick(bytes.size())}) {
            FixedPairsAndCase piecePairs(oldLines, newLines, round % 8 < 4);
            ComparePieces(dir, bytes, piecePairs, settings, pieceBytes, true, whole);
            if (HasFatalFailure())
                FAIL() << "round " << round;
        }
    }
}

// The cases that show each fault at once: a match cut by the first read, a
// CR LF cut by it, a lone CR at its end before the line that the pairs
// empty, and pairs of which each makes the next one's old line across the
// place where the first read ends.
TEST(SubstituteTextTest, PiecesGiveWhatTheWholeTextGivesAtEachBoundary)
{
    const test::TempDir dir;
    struct Case {
        std::string bytes;
        Lines oldLines, newLines;
    };
    const std::vector<Case> cases = {
        {"xxab\nab\nxab", {"ab"}, {"Q"}},
        {"a\r\nb\r\nab\r\nba\r\n", {"ab", "Qb"}, {"Q", "R"}},
        {"xy\rxy\nab\r\nxy\r", {"ab", "xy"}, {"xy", ""}},
        {"ab\nxaab\nb", {"a", "xbbb", "xbbbbb"}, {"b", "xbbbb", "ok"}},
        {"Ab\naB\nAB\n", {"ab", "bb"}, {"bb", "c"}},
        {"xy\r\nab\nxy\rab\nab\n", {"ab", "xy", "Q"}, {"Q", "", ""}},
        {"\rab\nab\nab\n\0", {"ab", "Q"}, {"Q", ""}},
    };
    for (CodePageId id : {CodePageId::Utf8, CodePageId::Windows1252})
        for (const Case& c : cases)
            for (bool keepLineEnds : {false, true})
                for (bool caseSensitive : {true, false}) {
                    RunSettings settings;
                    settings.codePage = &CodePageFor(id);
                    settings.keepLineEnds = keepLineEnds;
                    FixedPairsAndCase pairs(c.oldLines, c.newLines, caseSensitive);
                    const std::string path = dir.Write("f.txt", c.bytes);
                    const WholeResult whole = SubstituteWhole(path, c.bytes, pairs, settings);
                    for (std::size_t pieceBytes = 1; pieceBytes <= c.bytes.size() + 1; ++pieceBytes)
                        for (bool stream : {false, true}) {
                            FixedPairsAndCase piecePairs(c.oldLines, c.newLines, caseSensitive);
                            ComparePieces(dir, c.bytes, piecePairs, settings, pieceBytes, stream, whole);
                            if (HasFatalFailure())
                                FAIL() << c.bytes << ", case-sensitive " << caseSensitive;
                        }
                }
}

// Lines that end in a lone CR, or that are longer than a piece, are still
// read in pieces of about the size asked for, never as one piece of the
// whole file; the pieces put together are the file's bytes, or its
// working text.
TEST(SubstituteTextTest, PiecesStayNearTheirSizeWithLoneCrsAndLongLines)
{
    const test::TempDir dir;
    constexpr std::size_t kPiece = 1024, kLongestLine = 3 * kPiece + 1;
    auto repeat = [](const std::string& line, std::size_t times) {
        std::string s;
        for (std::size_t k = 0; k < times; ++k)
            s += line;
        return s;
    };
    const std::vector<std::string> files = {
        repeat("Wasser ist nass\r", 2000),
        repeat("Haus\r\r", 5000) + "Ende",
        repeat(std::string(3 * kPiece, 'x') + "\n", 10),
        repeat(std::string(3 * kPiece, 'y') + "\r", 10),
        repeat("a\r\n", 3000) + repeat("b\r", 3000),
    };
    for (const std::string& bytes : files) {
        const std::string path = dir.Write("f.txt", bytes);
        for (bool working : {false, true}) {
            std::string joined;
            std::size_t largest = 0;
            auto take = [&](std::string& piece, bool) {
                largest = std::max(largest, piece.size());
                joined += piece;
            };
            ASSERT_TRUE(working ? LoadTextPieces(path, kPiece, take) : LoadOwnLinePieces(path, kPiece, take));
            EXPECT_LE(largest, 2 * kPiece + kLongestLine) << bytes.substr(0, 20) << ", working " << working;
            EXPECT_TRUE(joined == (working ? WorkingText(bytes) : bytes)) << bytes.substr(0, 20);
        }
    }
}

// A file refused for line ends that would join is refused from the pieces
// read once: another file put in its place meanwhile (where the system
// lets it), here one holding a NUL byte, is not read, and the count is the whole text's, with one pair
// and with several, the refusal in an early piece or a late one.
TEST(SubstituteTextTest, ARefusedFileIsNotReadAgain)
{
    const test::TempDir dir;
    // Put in the file's place at the first substitution in pieces.
    class ReplacedOnTheFirstMatch : public FixedPairsAndCase {
    public:
        ReplacedOnTheFirstMatch(Lines oldLines, Lines newLines, std::string path, std::string other)
            : FixedPairsAndCase(std::move(oldLines), std::move(newLines), true), path_(std::move(path)),
              other_(std::move(other))
        {
        }
        void TotalChanged(std::uint32_t total) override
        {
            FixedPairsAndCase::TotalChanged(total);
            if (!other_.empty()) {
                std::error_code error;
                std::filesystem::rename(other_, path_, error);
#ifndef _WIN32
                // Windows may refuse to replace a file open for reading.
                EXPECT_FALSE(error) << error.message();
#endif
                other_.clear();
            }
        }

    private:
        const std::string path_;
        std::string other_;
    };
    std::string lines;
    for (int k = 0; k < 200; ++k)
        lines += "ab Wasser\n";
    const std::vector<std::string> files = {"x\rWasser\n" + lines, lines + "x\rWasser\n" + lines,
                                            lines + "x\rWasser\n"};
    for (const std::string& bytes : files)
        for (const auto& [oldLines, newLines] : {std::pair{Lines{"Wasser"}, Lines{""}},
                                                 std::pair{Lines{"ab", "Wasser", "Q"}, Lines{"Q", "", "Wasser"}}}) {
            RunSettings settings;
            settings.keepLineEnds = true;
            const std::string path = dir.Write("f.txt", bytes);
            FixedPairsAndCase wholePairs(oldLines, newLines, true);
            const WholeResult whole = SubstituteWhole(path, bytes, wholePairs, settings);
            ASSERT_FALSE(whole.failure.empty());
            const std::string other = dir.Write("other.txt", std::string("Wasser\0", 7));
            ReplacedOnTheFirstMatch pairs(oldLines, newLines, path, other);
            std::uint32_t count = 0;
            FileStamp stamp;
            const Pieces pieces = SubstituteInPieces(path, bytes.size(), pairs, pairs, count, settings, 256, false, stamp);
            EXPECT_TRUE(pieces.clean) << oldLines.size() << " pairs, " << bytes.substr(0, 12);
            ASSERT_TRUE(pieces.refusal) << oldLines.size() << " pairs, " << bytes.substr(0, 12);
            EXPECT_EQ(MessageOf(pieces.refusal), whole.failure);
            EXPECT_EQ(count, whole.total) << oldLines.size() << " pairs, " << bytes.substr(0, 12);
            EXPECT_FALSE(pieces.writer);
            EXPECT_TRUE(pieces.text.empty());
        }
}

// A run that writes nothing and needs no text, a dry run without a
// preview, keeps none of the pieces: it counts as the whole text counts.
TEST(SubstituteTextTest, ARunThatNeedsNoTextHoldsNoPieces)
{
    const test::TempDir dir;
    std::string bytes;
    for (int k = 0; k < 500; ++k)
        bytes += k % 2 == 0 ? "Haus am Wasser\n" : "Wasser\r";
    const std::string path = dir.Write("f.txt", bytes);
    for (bool keepLineEnds : {false, true})
        for (const Lines& oldLines : {Lines{"Wasser"}, Lines{"Haus", "Wasser"}}) {
            RunSettings settings;
            settings.writeFiles = false;
            settings.wantsSubstitutedText = false;
            settings.keepLineEnds = keepLineEnds;
            FixedPairsAndCase wholePairs(oldLines, {"Flut", "Boot"}, true);
            const WholeResult whole = SubstituteWhole(path, bytes, wholePairs, settings);
            FixedPairsAndCase pairs(oldLines, {"Flut", "Boot"}, true);
            std::uint32_t count = 0;
            FileStamp stamp;
            const Pieces pieces = SubstituteInPieces(path, bytes.size(), pairs, pairs, count, settings, 256, false, stamp);
            EXPECT_TRUE(pieces.clean);
            EXPECT_EQ(count, whole.total);
            EXPECT_TRUE(pieces.text.empty()) << pieces.text.size() << " bytes held";
            EXPECT_FALSE(pieces.writer);
            EXPECT_TRUE(test::ReadBytes(path) == bytes);
        }
}

// With one pair a cancel stops the pieces where it stops the whole text;
// with several, the file is finished whole and the cancel is the caller's
// after it.
TEST(SubstituteTextTest, ACancelStopsOnePairInPiecesAndWaitsForSeveral)
{
    const test::TempDir dir;
    const std::string bytes = "ab\nab\nab\nab\n";
    for (const Lines& oldLines : {Lines{"ab"}, Lines{"ab", "c"}}) {
        const bool onePair = oldLines.size() == 1;
        RunSettings settings;
        // The whole text stopped by the cancel, or, for several pairs, finished.
        FixedPairsAndCase pairs(oldLines, Lines{"c", "d"}, true);
        if (onePair)
            pairs.cancelAfter = 2;
        const std::string path = dir.Write("f.txt", bytes);
        const WholeResult whole = SubstituteWhole(path, bytes, pairs, settings);
        EXPECT_EQ(whole.stopped, onePair);
        for (std::size_t pieceBytes = 1; pieceBytes <= bytes.size() + 1; ++pieceBytes)
            for (bool stream : {false, true}) {
                FixedPairsAndCase piecePairs(oldLines, Lines{"c", "d"}, true);
                piecePairs.cancelAfter = 2;
                ComparePieces(dir, bytes, piecePairs, settings, pieceBytes, stream, whole);
            }
    }
}

// Several pairs go in pieces only where the case flag stays as it was.
TEST(SubstituteTextTest, SeveralPairsGoInPiecesOnlyWithAFixedCaseFlag)
{
    FixedPairsAndCase one({"a"}, {"b"}, true), several({"a", "b"}, {"b", "c"}, true),
        withBreak({"a", "b"}, {"b", "c\r"}, true);
    EXPECT_TRUE(WorthPieces(one, 100, 10, false));
    EXPECT_TRUE(WorthPieces(one, 100, 10, true));
    EXPECT_FALSE(WorthPieces(several, 100, 10, false));
    EXPECT_TRUE(WorthPieces(several, 100, 10, true));
    EXPECT_FALSE(WorthPieces(withBreak, 100, 10, true));
    EXPECT_FALSE(WorthPieces(several, 10, 10, true));
}

}  // namespace
}  // namespace wandlo
