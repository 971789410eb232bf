// wandlo-run's command line, its entries from stdin and its cause texts.
#include "cli/Entries.h"
#include "cli/Messages.h"
#include "cli/Options.h"
#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sstream>

namespace wandlo::cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Checks how wandlo-run turns arguments into an Options value or a German error, how it reads file
// entries and reports those that reached no file, and how it words failures and quotes names. The
// option tests share this fixture: Parse fills `options` and `err`, and the test then inspects
// both. Parsing can also switch the global code page, so the fixture sets UTF-8 before and after
// each of its tests. The tests for entries and messages stand outside the fixture and set up what
// they need themselves.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override { SetActiveCodePage(CodePageId::Utf8); }
    // A test that parses --codepage leaves its page active; without this reset it would carry over
    // into tests outside the fixture.
    void TearDown() override { SetActiveCodePage(CodePageId::Utf8); }

    // Starts from fresh Options and an empty `err`, so one test can parse several command lines
    // without pairs, operands or messages piling up. The result is -1 when the call is accepted,
    // help and version included, and 2 when it is wrong.
    int Parse(Strings args)
    {
        options = Options();
        err.str("");
        return ParseOptions(args, options, err);
    }

    // Holds the result of the latest Parse only; checks placed after a loop therefore see its last
    // row.
    Options options;
    std::ostringstream err;
};

// The messages' texts below are held in UTF-8, the terminal's code page on
// a UTF-8 locale; Windows' is its ANSI code page (1252 under Wine here).
#define SKIP_UNLESS_UTF8_TERMINAL()                                             \
    if (LocaleCodePage() != CodePageId::Utf8)                                   \
    GTEST_SKIP() << "the terminal's code page is not UTF-8"

TEST_F(OptionsTest, TakesOptionsAnywhereAndPairsInOrder)
{
    // "-cv" is two short options in one argument. --pair takes the next two arguments whatever
    // they look like, so "-n" becomes an ALT and "" its NEU. A lone "-" is an operand, and after
    // "--" even "-y" is one.
    ASSERT_EQ(Parse({"-cv", "-p", "a", "b", "x.txt", "--pair", "-n", "", "--diff", "-", "--keep-line-ends", "-0",
                     "--", "-y"}),
              -1)
        << err.str();
    EXPECT_TRUE(options.caseSensitive && options.verbose && options.diff && options.keepLineEnds &&
                options.nulEntries);
    // The "-n" was used up by --pair, so it must not have been read as an option too.
    EXPECT_FALSE(options.dryRun);
    EXPECT_EQ(options.pairs, (Pairs{{"a", "b"}, {"-n", ""}}));
    EXPECT_EQ(options.operands, (Strings{"x.txt", "-", "-y"}));

    // In a group such as "-rp" the last letter may take arguments, here the two that follow.
    // --exclude accepts its value as the next argument or after "=", and repeated uses collect in
    // order.
    ASSERT_EQ(Parse({"-rp", "a", "b", "--exclude", ".git", "--strict", "x/*.c", "--exclude=build*"}), -1) << err.str();
    EXPECT_TRUE(options.recursive && options.strict);
    EXPECT_EQ(options.excludes, (Strings{".git", "build*"}));
    EXPECT_EQ(options.operands, Strings{"x/*.c"});

    // ALT may be joined to -p; NEU is then the next argument.
    ASSERT_EQ(Parse({"-pfoo", "bar", "f"}), -1);
    EXPECT_EQ(options.pairs, (Pairs{{"foo", "bar"}}));
    ASSERT_EQ(Parse({"--dry-run", "list.wdl"}), -1);
    EXPECT_TRUE(options.dryRun);
    EXPECT_EQ(options.operands, Strings{"list.wdl"});
}

TEST_F(OptionsTest, HelpAndVersionShortAndLong)
{
    for (const auto& [arg, action] : std::vector<std::pair<std::string, Action>>{
             {"-h", Action::Help}, {"--help", Action::Help}, {"-V", Action::Version}, {"--version", Action::Version}}) {
        // No list file is needed here, though an empty command line is refused for lacking one.
        // The caller has to look at `action`, since -1 alone does not tell help from a normal run.
        EXPECT_EQ(Parse({arg}), -1) << arg;
        EXPECT_EQ(options.action, action) << arg;
    }
}

TEST_F(OptionsTest, TheJournalsCommands)
{
    // The number after --undo is optional, and 0 stands for none given. "-v" after it is read as
    // an option of its own, while "x" there is refused as a run number. Since an explicit 0 is
    // refused as well, 0 stays unambiguous.
    const std::tuple<Strings, Action, unsigned> cases[] = {
        {{"--runs"}, Action::ListRuns, 0},         {{"--undo"}, Action::Undo, 0},
        {{"--undo", "3"}, Action::Undo, 3},        {{"--undo=12"}, Action::Undo, 12},
        {{"--undo", "-v"}, Action::Undo, 0},       {{"-v", "--undo", "2", "--no-journal"}, Action::Undo, 2},
    };
    for (const auto& [args, action, run] : cases) {
        ASSERT_EQ(Parse(args), -1) << args[0] << err.str();
        EXPECT_EQ(options.action, action) << args[0];
        EXPECT_EQ(options.undoRun, run) << args[0];
    }
    // These two look at the last row, where -v and --no-journal stand around --undo 2 and must
    // both still count.
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.journal);
    // --no-journal by itself leaves the action at a normal run.
    ASSERT_EQ(Parse({"--no-journal", "l.wdl"}), -1);
    EXPECT_EQ(options.action, Action::Run);
    EXPECT_FALSE(options.journal);
}

TEST_F(OptionsTest, CodePageNames)
{
    for (const auto& [name, id] : std::vector<std::pair<std::string, CodePageId>>{
             {"cp1252", CodePageId::Windows1252}, {"windows-1252", CodePageId::Windows1252},
             {"latin1", CodePageId::Windows1252}, {"ISO-8859-1", CodePageId::Windows1252},
             {"utf8", CodePageId::Utf8}, {"UTF-8", CodePageId::Utf8}}) {
        // Starts from the other page, so the check below fails if parsing leaves the page alone.
        // For "utf8", for instance, the page goes from Windows1252 to Utf8.
        SetActiveCodePage(id == CodePageId::Utf8 ? CodePageId::Windows1252 : CodePageId::Utf8);
        EXPECT_EQ(Parse({"--codepage=" + name, "l.wdl"}), -1) << name;
        // The option takes effect on the global page during parsing, so the result is read there
        // and not from `options`.
        EXPECT_EQ(ActiveCodePage().Id(), id) << name;
    }
}

// Each wrong call says what is wrong, in German, then where to read more.
TEST_F(OptionsTest, WrongCallsSayWhatIsWrong)
{
    SKIP_UNLESS_UTF8_TERMINAL();
    // Each row gives the arguments and the middle of the message; the loop adds the program name
    // and the help hint. "-cx" is blamed on x alone, as c is known. 99999999999 does not fit a
    // 32-bit unsigned number and is refused rather than wrapped to some other run.
    const std::pair<Strings, std::string> cases[] = {
        {{}, "LISTENDATEI fehlt (oder -p ALT NEU mit Dateien)"},
        {{"a.wdl", "b.wdl"}, "nur eine LISTENDATEI erwartet, dazu kam „b.wdl“ (Dateien und Masken nur mit -p)"},
        {{"-p", "a", "b"}, "keine DATEI und keine MASKE angegeben"},
        {{"--bogus", "a"}, "unbekannte Option --bogus"},
        {{"-x", "a"}, "unbekannte Option -x"},
        {{"-cx", "a"}, "unbekannte Option -x"},
        {{"--verbose=1", "a"}, "Option --verbose nimmt kein Argument"},
        {{"a", "-p", "x"}, "Option -p braucht zwei Argumente: ALT NEU"},
        {{"a", "--codepage"}, "Option --codepage braucht ein Argument: SEITE"},
        {{"--codepage=latin9", "a"}, "unbekannte Codepage „latin9“ (bekannt: utf-8, 1252, latin1)"},
        {{"-p", "", "x", "f"}, "-p mit leerem ALT: ein leerer Suchtext findet nichts"},
        {{"-p", "a\nb", "x", "f"}, "-p: ALT und NEU dürfen keinen Zeilenumbruch enthalten"},
        {{"-p", "a", "x\r", "f"}, "-p: ALT und NEU dürfen keinen Zeilenumbruch enthalten"},
        {{"--undo", "x"}, "--undo: keine Laufnummer: „x“"},
        {{"--undo=0"}, "--undo: keine Laufnummer: „0“"},
        {{"--undo=99999999999"}, "--undo: keine Laufnummer: „99999999999“"},
        {{"--undo", "2", "l.wdl"}, "--undo braucht keine LISTENDATEI, dazu kam „l.wdl“"},
        {{"--runs", "l.wdl"}, "--runs braucht keine LISTENDATEI, dazu kam „l.wdl“"},
        {{"-n", "--undo"}, "--undo geht nicht mit -c, -n, -p, -0, -r, --diff, --exclude, --keep-line-ends oder --strict"},
        {{"--runs", "-p", "a", "b"}, "--runs geht nicht mit -c, -n, -p, -0, -r, --diff, --exclude, --keep-line-ends oder --strict"},
        {{"--runs=1"}, "Option --runs nimmt kein Argument"},
        {{"--runs", "--strict"}, "--runs geht nicht mit -c, -n, -p, -0, -r, --diff, --exclude, --keep-line-ends oder --strict"},
        {{"--exclude", ".git", "l.wdl"}, "--exclude geht nur mit -r"},
        {{"-r", "--exclude", "src/.git", "l.wdl"},
         "--exclude: MUSTER passt auf Namen von Verzeichnissen, nicht auf Pfade: „src/.git“"},
        {{"-r", "--exclude=", "l.wdl"}, "--exclude: MUSTER ist leer"},
        {{"-r", "l.wdl", "--exclude"}, "Option --exclude braucht ein Argument: MUSTER"},
    };
    for (const auto& [args, what] : cases) {
        EXPECT_EQ(Parse(args), 2) << what;
        // Comparing the whole text also proves that a wrong call yields one complaint and not
        // several.
        EXPECT_EQ(err.str(), "wandlo-run: " + what + "\nMehr dazu: wandlo-run --help\n");
    }
}

TEST_F(OptionsTest, ArgumentsInMessagesKeepTheirBytes)
{
    SKIP_UNLESS_UTF8_TERMINAL();
    // In code page 1252 the bytes F6 and DF are ö and ß. They come back as they were typed and are
    // not converted to the terminal's UTF-8, unlike the message around them.
    EXPECT_EQ(Parse({"--codepage=1252", "--gr\xF6\xDF", "a"}), 2);
    EXPECT_EQ(err.str(), "wandlo-run: unbekannte Option --gr\xF6\xDF\nMehr dazu: wandlo-run --help\n");
    // FF can occur nowhere in valid UTF-8, yet it has to reach the message unreplaced.
    EXPECT_EQ(Parse({"--codepage=utf-8", "a", "\xC3\xA4\xFF"}), 2);
    EXPECT_EQ(err.str(), "wandlo-run: nur eine LISTENDATEI erwartet, dazu kam „\xC3\xA4\xFF“ (Dateien und Masken "
                         "nur mit -p)\nMehr dazu: wandlo-run --help\n");
}

TEST_F(OptionsTest, EveryOptionIsInTheHelp)
{
    const std::string usage = UsageText();
    // Walks the option table itself, so an option added there without a line in the help fails
    // this test.
    for (const OptionSpec& row : OptionTable()) {
        if (row.shortName) {
            // The comma belongs to the search: a plain "-c" would also be found inside
            // "--codepage" and prove nothing.
            EXPECT_NE(usage.find(std::string("-") + row.shortName + ","), std::string::npos) << row.shortName;
        }
        EXPECT_NE(usage.find(std::string("--") + row.longName), std::string::npos) << row.longName;
    }
}

TEST(EntriesTest, FromStdinByLinesOrByNul)
{
    // By lines, a CR before the LF is dropped, blank lines are skipped and a last line without an
    // end still counts. By NUL, a line break is part of the name. That input passes its length, 7,
    // because a string built from the literal alone would stop at the first NUL.
    const std::tuple<std::string, bool, Strings> cases[] = {
        {"a.txt\nb c.txt\n", false, {"a.txt", "b c.txt"}},
        {"a.txt\r\n\r\nb.txt", false, {"a.txt", "b.txt"}},
        {std::string("a\nb\0c\0\0", 7), true, {"a\nb", "c"}},
        {"", true, {}},
    };
    for (const auto& [input, nul, entries] : cases) {
        std::istringstream in(input);
        EXPECT_EQ(ReadEntries(in, nul), entries) << input;
    }
    std::istringstream in("x\ny\n");
    // The entries from stdin take the place of the "-", between "first" and "last". The second "-"
    // finds the stream already read to its end and adds nothing.
    EXPECT_EQ(OperandEntries({"first", "-", "last", "-"}, in, false), (Strings{"first", "x", "y", "last"}));
}

TEST(EntriesTest, NamesEachEntryThatReachedNoFile)
{
    const Strings list = {"hit", "miss", "hit2", "miss2"};
    Strings warned;
    // The watch gets the origin of each entry up front and calls back with an origin's index,
    // which is turned into its name here.
    EntryWatch watch(PlainEntries(list).origins, [&](std::size_t e) { warned.push_back(list[e]); });
    for (const std::string& entry : list) {
        // Must come before FileReached for the same entry, as it also closes the entry before it.
        watch.EntryStarted();
        if (entry.compare(0, 3, "hit") == 0)
            watch.FileReached();
    }
    // "miss" is reported as soon as "hit2" starts. "miss2" has no successor, so it stays open
    // until Finish.
    EXPECT_EQ(warned, Strings{"miss"});
    watch.Finish();
    EXPECT_EQ(warned, (Strings{"miss", "miss2"}));
    EXPECT_TRUE(watch.Missed());
}

// With -r an entry of the list misses only when none of the entries made
// for its subdirectories reached a file either.
TEST(EntriesTest, AnEntryWithSubdirectoriesMissesOnlyWhenAllOfThemDo)
{
    // Seven entries come from four origins. Origin 0 is saved by its second entry although the
    // first and third reach nothing; origin 1 fails with both of its entries and is still reported
    // just once.
    const std::vector<std::pair<std::size_t, bool>> run = {  // origin, reached a file
        {0, false}, {0, true}, {0, false}, {1, false}, {1, false}, {2, true}, {3, false}};
    std::vector<std::size_t> origins, warned;
    for (const auto& [origin, reached] : run)
        origins.push_back(origin);
    // All origins are collected before the watch is made, because it takes the whole list at
    // construction and not entry by entry.
    EntryWatch watch(origins, [&](std::size_t e) { warned.push_back(e); });
    for (const auto& [origin, reached] : run) {
        watch.EntryStarted();
        if (reached)
            watch.FileReached();
    }
    watch.Finish();
    EXPECT_EQ(warned, (std::vector<std::size_t>{1, 3}));

    // The callback itself fails the test. The later entry of origin 0 reaches no file, but the
    // first one did, so nothing may be reported, not even by Finish.
    EntryWatch none({0, 0}, [&](std::size_t) { ADD_FAILURE(); });
    none.EntryStarted();
    none.FileReached();
    none.EntryStarted();
    none.Finish();
    EXPECT_FALSE(none.Missed());
}

TEST(MessagesTest, CausesInGermanAfterTheMessage)
{
    SKIP_UNLESS_UTF8_TERMINAL();
    // This test has no fixture to set the page, so it does so itself.
    SetActiveCodePage(CodePageId::Utf8);
    // The same error number can read differently by operation: EACCES means no write permission
    // when creating and no read permission when opening. An error number of 0 leaves the cause
    // out, and the sentence ends after the message.
    const std::tuple<Failure, std::string> cases[] = {
        {CannotCreate("f", EACCES), "Datei f kann nicht erstellt werden: keine Schreibberechtigung."},
        {CannotOpen("f", EACCES), "Datei f kann nicht geöffnet werden: keine Leseberechtigung."},
        {CannotCreate("f", EROFS), "Datei f kann nicht erstellt werden: Dateisystem nur lesbar."},
        {StreamWriteError(ENOSPC), "Stream-Write-Fehler: kein Platz mehr auf dem Gerät."},
        {CannotOpen("f", ENOENT), "Datei f kann nicht geöffnet werden: Datei oder Verzeichnis nicht gefunden."},
        {CannotOpen("f", EISDIR), "Datei f kann nicht geöffnet werden: ist ein Verzeichnis."},
        {CannotCreate("f", ENAMETOOLONG), "Datei f kann nicht erstellt werden: Dateiname zu lang."},
        {CannotCreate("f", EBUSY), "Datei f kann nicht erstellt werden: Gerät oder Ressource belegt."},
        {CannotCreate("f", kChangedSinceRead),
         "Datei f kann nicht erstellt werden: seit dem Lesen von einem anderen Programm geändert."},
        {CannotCreate("f", ENOTRECOVERABLE),
         "Datei f kann nicht erstellt werden: ihr Schreiben wurde unterbrochen, erst wandlo-run --recover."},
        {CannotCreate("f", 0), "Datei f kann nicht erstellt werden."},
        {ListIndexOutOfBounds(3), "Der Index der Liste überschreitet das Maximum (3)"},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(FailureText(std::make_exception_ptr(failure)), text);
    // FailureText takes an exception pointer, so it can also word exceptions that are not a
    // Failure, such as this one from the standard library.
    EXPECT_EQ(FailureText(std::make_exception_ptr(std::bad_alloc())), "Zu wenig Arbeitsspeicher.");
    // In the file in work, a failure that names no file gets its name.
    EXPECT_EQ(FailureText(std::make_exception_ptr(StreamWriteError(ENOSPC)), "d/f.txt"),
              "Stream-Write-Fehler in Datei d/f.txt: kein Platz mehr auf dem Gerät.");
    // This failure already names f, so the file in work is left out of the text.
    EXPECT_EQ(FailureText(std::make_exception_ptr(CannotCreate("f", EACCES)), "d/f.txt"),
              "Datei f kann nicht erstellt werden: keine Schreibberechtigung.");
}

// Names as ls --quoting-style=shell-escape shows them: quoted where a
// shell would read a character as its own, in double quotes where a single
// quote alone asks for it; ASCII only, so the locale does not matter.
TEST(MessagesTest, NamesQuotedAsLsQuotesThem)
{
    // Position matters: "#" and "~" call for quotes only at the start, and "{" only when it is the
    // whole name. A single quote moves the name into double quotes, but "!" rules those out, so
    // "a'b!" closes the quotes, escapes the quote mark and opens them again. A line break is
    // written as $'\n' between quoted pieces, which may be empty, as at the start of "\na".
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"a#b", "a#b"},
        {"a~", "a~"},
        {"a{b", "a{b"},
        {"a]b,c%d@e:f+g", "a]b,c%d@e:f+g"},
        {"sp ace", "'sp ace'"},
        {"", "''"},
        {"a\"b", "'a\"b'"},
        {"a=b", "'a=b'"},
        {"a\\b", "'a\\b'"},
        {"#a", "'#a'"},
        {"~a", "'~a'"},
        {"{", "'{'"},
        {"a*b?c[d", "'a*b?c[d'"},
        {"a;b&c|d<e>f(g)h", "'a;b&c|d<e>f(g)h'"},
        {"a$b`c^d!e", "'a$b`c^d!e'"},
        {"don't x", "\"don't x\""},
        {"a'b!", "'a'\\''b!'"},
        {"'", "\"'\""},
        {"'!", "''\\''!'"},
        {"\na", "''$'\\n''a'"},
        {"a\n", "'a'$'\\n'"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(Name(name), shown) << name;
}

}  // namespace
}  // namespace wandlo::cli
