/*
 * Turns the arguments into an Options record, or into one German message about the first thing
 * that is wrong. ParseOptions hands them to a Parser, which walks them once, looks each option up
 * in kOptions and calls the function in its row. Those functions share one convention: "" means
 * taken, other text is the complaint and ends the parse. Checks that compare options with each
 * other, and the conversion of -p texts to 1252, wait until the last argument is read, so -r may
 * follow --exclude and --codepage may follow -p. The code page is not kept in Options: --codepage
 * switches the active one at once.
 */
#include "cli/Options.h"

#include "cli/Messages.h"
#include "engine/base/CodePage.h"
#include "engine/files/DirSearch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>

namespace wandlo::cli {
namespace {

// Shared by the plain switches of the table. It answers "" so that a row can return its result
// directly as "nothing wrong"; a switch given twice simply stays on.
std::string Set(bool& flag)
{
    flag = true;
    return "";
}

// Relies on Apply having collected exactly two arguments, since both are indexed unchecked. An
// empty NEU is accepted and deletes ALT; an empty ALT is refused. Each -p appends, so the pairs
// keep the order of the command line, which is the order they are applied in.
std::string TakePair(Options& options, const std::vector<std::string>& arguments)
{
    const std::string& oldLine = arguments[0];
    const std::string& newLine = arguments[1];
    if (oldLine.empty())
        return Text("-p mit leerem ALT: ein leerer Suchtext findet nichts");
    // A line break would make a line of its own and break the pairing of
    // each file's lines with the lines of its result.
    if ((oldLine + newLine).find_first_of("\r\n") != std::string::npos)
        return Text("-p: ALT und NEU dürfen keinen Zeilenumbruch enthalten");
    options.pairs.emplace_back(oldLine, newLine);
    return "";
}

// Well-formed UTF-8 with at least one character beyond ASCII.
bool IsUtf8BeyondAscii(const std::string& text)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    bool beyond = false;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = Utf8SequenceLength(data + i, text.size() - i, cp);
        // A length of 0 marks bytes that are no UTF-8 sequence. Returning here also keeps the loop
        // from standing still, because i would not advance.
        if (len == 0)
            return false;
        // One character from 0x80 up is enough, but the loop goes on, since a later malformed byte
        // must still turn the answer to false. The bytes C3 BC give 0xFC and so true; plain "abc"
        // ends with false and needs no conversion, being the same in both encodings.
        beyond = beyond || cp >= 0x80;
        i += len;
    }
    return beyond;
}

// The shell hands over the arguments in the locale's UTF-8, while with
// 1252 in force the files hold 1252: a -p text in UTF-8 with a letter
// beyond ASCII is taken as the 1252 bytes of its characters. Other bytes
// are 1252 already and stay as they are.
std::string PairsIn1252(Options& options)
{
    const CodePage& cp = ActiveCodePage();
    // Both conditions must hold: 1252 for the files and UTF-8 for the shell. A locale whose
    // codeset ParseCodePageName does not know yields no id, which also differs from Utf8, so the
    // texts then stay as typed.
    if (cp.Id() != CodePageId::Windows1252 || ParseCodePageName(LocaleCodeset()) != CodePageId::Utf8)
        return "";
    // Texts are replaced in place, one after the other. When a later one fails, the earlier ones
    // are already converted, so the options must not be used after a complaint.
    for (auto& pair : options.pairs)
        for (std::string* text : {&pair.first, &pair.second}) {
            if (!IsUtf8BeyondAscii(*text))
                continue;
            // The result goes into a separate string first, so the message can still quote the
            // text as it was typed. Question marks are compared by number because the text may
            // hold real ones: "a?→" has one before and two after the conversion and is refused,
            // while "ü?" has one in both and passes.
            std::string bytes = cp.FromUtf8(*text);
            // FromUtf8 gives "?" for a character that 1252 lacks.
            if (std::count(bytes.begin(), bytes.end(), '?') != std::count(text->begin(), text->end(), '?'))
                return Text("-p: in „") + *text + Text("“ ist ein Zeichen, das Windows-1252 nicht kennt");
            *text = std::move(bytes);
        }
    return "";
}

// Leaves Options alone, hence the unnamed parameter. The switch takes effect during parsing, so
// when the option is repeated the last page stays in force, and PairsIn1252 sees that one.
std::string TakeCodePage(Options&, const std::vector<std::string>& arguments)
{
    if (auto id = ParseCodePageName(arguments[0])) {
        SetActiveCodePage(*id);
        return "";
    }
    return Text("unbekannte Codepage „") + arguments[0] + Text("“ (bekannt: utf-8, 1252, latin1)");
}

std::string TakeExclude(Options& options, const std::vector<std::string>& arguments)
{
    const std::string& glob = arguments[0];
    if (glob.empty())
        return Text("--exclude: MUSTER ist leer");
    // A pattern with a separator could not match, as it is compared with bare directory names.
    // Refusing "src/build" here tells the user so, instead of silently leaving nothing out.
    if (glob.find_first_of({'/', kDirectorySeparator}) != std::string::npos)
        return Text("--exclude: MUSTER passt auf Namen von Verzeichnissen, nicht auf Pfade: „") + glob + Text("“");
    options.excludes.push_back(glob);
    return "";
}

std::string TakeUndo(Options& options, const std::vector<std::string>& arguments)
{
    // The action is set before the number is looked at, so --undo alone is complete. undoRun is
    // then left untouched, and its default 0 stands for the newest run.
    options.action = Action::Undo;
    if (arguments.empty())
        return "";
    const std::string& text = arguments[0];
    char* end = nullptr;
    // strtoul reports overflow only through errno and does not reset it on success, so a value
    // left from an earlier call would make a good number look wrong.
    errno = 0;
    const unsigned long number = std::strtoul(text.c_str(), &end, 10);
    // The test of the first character is needed because strtoul itself accepts blanks and signs: "
    // 7", "+7" and "-7" are refused here. So are "0", which would mean the newest run, and the
    // empty text of "--undo=". *end catches "12x", and UINT_MAX catches 4294967296 where unsigned
    // long is wider than unsigned.
    if (text[0] < '1' || text[0] > '9' || *end != '\0' || errno != 0 || number > UINT_MAX)
        return Text("--undo: keine Laufnummer: „") + text + Text("“");
    options.undoRun = static_cast<unsigned>(number);
    return "";
}

// The one list of options, used for parsing and handed out by OptionTable. The rows that set an
// action overwrite each other, so with "--help --runs" the last one counts. The argument names
// appear in the message about missing arguments; the help text is separate and has to be kept in
// step by hand.
const std::vector<OptionSpec> kOptions = {
    {'c', "case-sensitive", 0, "", [](Options& o, const auto&) { return Set(o.caseSensitive); }},
    {'n', "dry-run", 0, "", [](Options& o, const auto&) { return Set(o.dryRun); }},
    {'v', "verbose", 0, "", [](Options& o, const auto&) { return Set(o.verbose); }},
    {'\0', "diff", 0, "", [](Options& o, const auto&) { return Set(o.diff); }},
    {'\0', "keep-line-ends", 0, "", [](Options& o, const auto&) { return Set(o.keepLineEnds); }},
    {'r', "recursive", 0, "", [](Options& o, const auto&) { return Set(o.recursive); }},
    {'\0', "exclude", 1, "MUSTER", TakeExclude},
    {'\0', "strict", 0, "", [](Options& o, const auto&) { return Set(o.strict); }},
    {'p', "pair", 2, "ALT NEU", TakePair},
    {'0', "null", 0, "", [](Options& o, const auto&) { return Set(o.nulEntries); }},
    {'\0', "codepage", 1, "SEITE", TakeCodePage},
    {'\0', "recover", 0, "", [](Options& o, const auto&) { o.action = Action::Recover; return std::string(); }},
    {'\0', "runs", 0, "", [](Options& o, const auto&) { o.action = Action::ListRuns; return std::string(); }},
    {'\0', "undo", kOptionalArgument, "N", TakeUndo},
    {'\0', "no-journal", 0, "", [](Options& o, const auto&) { o.journal = false; return std::string(); }},
    {'h', "help", 0, "", [](Options& o, const auto&) { o.action = Action::Help; return std::string(); }},
    {'V', "version", 0, "", [](Options& o, const auto&) { o.action = Action::Version; return std::string(); }},
};

// The test for '\0' keeps a NUL in `name` from matching the first row without a short name. The
// pointer leads into kOptions and is nullptr for an unknown letter.
const OptionSpec* FindShort(char name)
{
    for (const OptionSpec& row : kOptions)
        if (row.shortName != '\0' && row.shortName == name)
            return &row;
    return nullptr;
}

// Only the full name matches: "--verb" is unknown, not short for --verbose. An empty name, as from
// "--=x", finds no row either.
const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& row : kOptions)
        if (row.longName && name == row.longName)
            return &row;
    return nullptr;
}

// Meant for a single Parse: a second one would start at the first argument again but append the
// same pairs, excludes and operands to the options once more.
class Parser {
public:
    Parser(const std::vector<std::string>& args, Options& options) : args_(args), options_(options) {}

    // What is wrong with the call, in the code page, or "".
    std::string Parse()
    {
        bool optionsEnded = false;
        for (next_ = 0; next_ < args_.size();) {
            // next_ moves on before the argument is handled, so that Apply finds the option's own
            // arguments at next_ and can consume them. What it takes is not seen by this loop
            // again.
            const std::string& arg = args_[next_++];
            std::string wrong;
            // The order of these tests matters. A lone "-" is an entry, not an option, and "--"
            // must be caught before the prefix test, which would look up an empty name. Operands
            // and options may be mixed; after "--" even "-n" is an operand.
            if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
                options_.operands.push_back(arg);
            else if (arg == "--")
                optionsEnded = true;
            else if (arg.compare(0, 2, "--") == 0)
                wrong = LongOption(arg.substr(2));
            else
                wrong = ShortOptions(arg);
            if (!wrong.empty())
                return wrong;
        }
        // Only now are all options known. Help, Version and Recover fall to the default and are
        // not checked against the other arguments.
        switch (options_.action) {
        case Action::Run: {
            if (!options_.excludes.empty() && !options_.recursive)
                return Text("--exclude geht nur mit -r");
            const std::string wrong = CheckOperands();
            return wrong.empty() ? PairsIn1252(options_) : wrong;
        }
        case Action::ListRuns: return CheckJournalCommand("--runs");
        case Action::Undo: return CheckJournalCommand("--undo");
        default: return "";
        }
    }

private:
    // Splits at the first '=' only, so "--pair=a=b c" gives "a=b" as ALT; Apply then fetches "c"
    // from the next argument. Without '=' the whole text is the name.
    std::string LongOption(const std::string& text)
    {
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const OptionSpec* row = FindLong(name);
        if (!row)
            return Text("unbekannte Option --") + name;
        std::vector<std::string> given;
        if (equals != std::string::npos) {
            // Apply would not notice the surplus: it only fills up to the wanted number, and a
            // switch ignores what it is given, so "--diff=x" would pass as --diff.
            if (row->arguments == 0)
                return Text("Option --") + name + Text(" nimmt kein Argument");
            given.push_back(text.substr(equals + 1));
        }
        return Apply(*row, "--" + name, std::move(given));
    }

    // Reads one letter after the other: "-nv" sets two switches, and "-np a b" sets -n and takes a
    // pair. A letter that needs arguments ends the cluster, so "-pn x" is the pair "n" and "x",
    // not -p with -n.
    std::string ShortOptions(const std::string& cluster)
    {
        for (std::size_t i = 1; i < cluster.size(); ++i) {
            const OptionSpec* row = FindShort(cluster[i]);
            if (!row)
                return Text("unbekannte Option -") + cluster[i];
            const std::string shown = std::string("-") + cluster[i];
            std::vector<std::string> given;
            // As in -pALT NEU: the rest of the cluster is the first argument.
            if (row->arguments != 0 && i + 1 < cluster.size()) {
                given.push_back(cluster.substr(i + 1));
                // Ends the loop after this option; otherwise the letters of the argument would be
                // read as options too.
                i = cluster.size();
            }
            const std::string wrong = Apply(*row, shown, std::move(given));
            if (!wrong.empty())
                return wrong;
        }
        return "";
    }

    // `given` holds what was attached to the option, none or one argument; the rest is taken from
    // the command line here. `shown` is the option as the user wrote it, for the message.
    std::string Apply(const OptionSpec& row, const std::string& shown, std::vector<std::string> given)
    {
        if (row.arguments == kOptionalArgument) {
            // "--undo 3" takes the 3, "--undo --runs" takes nothing. Any next argument without a
            // leading '-' is taken, even an unsuitable one, and TakeUndo then complains about it.
            if (given.empty() && next_ < args_.size() && args_[next_].compare(0, 1, "-") != 0)
                given.push_back(args_[next_++]);
            return row.apply(options_, given);
        }
        // Required arguments are taken whatever they look like, so "-p -a -b" replaces "-a" by
        // "-b", and "--" loses its meaning there.
        while (static_cast<int>(given.size()) < row.arguments && next_ < args_.size())
            given.push_back(args_[next_++]);
        // The wording knows one argument or two; a row that wants more needs a text of its own.
        if (static_cast<int>(given.size()) < row.arguments)
            return Text("Option ") + shown +
                   Text(row.arguments == 1 ? " braucht ein Argument: " : " braucht zwei Argumente: ") +
                   row.argumentNames;
        return row.apply(options_, given);
    }

    // -p decides what the operands are. With pairs they are files and masks, at least one;
    // without, exactly one list file. For "a b" without -p the message names "b", the first one
    // too many.
    std::string CheckOperands() const
    {
        const std::size_t count = options_.operands.size();
        if (!options_.pairs.empty())
            return count == 0 ? Text("keine DATEI und keine MASKE angegeben") : "";
        if (count == 0)
            return Text("LISTENDATEI fehlt (oder -p ALT NEU mit Dateien)");
        if (count > 1)
            return Text("nur eine LISTENDATEI erwartet, dazu kam „") + options_.operands[1] +
                   Text("“ (Dateien und Masken nur mit -p)");
        return "";
    }

    // The journal's commands work on the journal alone.
    std::string CheckJournalCommand(const char* name) const
    {
        if (!options_.operands.empty())
            return Text(name) + Text(" braucht keine LISTENDATEI, dazu kam „") + options_.operands[0] + Text("“");
        // Lists the options that have no meaning for --runs and --undo. -v, --no-journal and
        // --codepage are missing from it and so are accepted. A new option that concerns only a
        // substitution run belongs both here and in the message.
        if (options_.caseSensitive || options_.dryRun || options_.diff || options_.keepLineEnds ||
            options_.nulEntries || !options_.pairs.empty() || options_.recursive || !options_.excludes.empty() ||
            options_.strict)
            return Text(name) + Text(" geht nicht mit -c, -n, -p, -0, -r, --diff, --exclude, --keep-line-ends oder "
                                     "--strict");
        return "";
    }

    const std::vector<std::string>& args_;
    Options& options_;
    // Index of the next unread argument, moved on by both Parse and Apply.
    std::size_t next_ = 0;
};

}  // namespace

// The table is built during start-up, so this must not be called from the initialiser of a static
// object in another source file, which might run earlier.
const std::vector<OptionSpec>& OptionTable() { return kOptions; }

// Not yet in the locale's encoding: the caller has to pass it through Text before printing.
const char* UsageText()
{
    return "Aufruf: wandlo-run [OPTION]... LISTENDATEI\n"
           "  oder: wandlo-run -p ALT NEU [-p ALT NEU]... [OPTION]... DATEI|MASKE...\n"
           "  oder: wandlo-run --runs | --undo [N]\n"
           "Führt das gespeicherte Projekt LISTENDATEI aus: in jeder Datei der Liste wird\n"
           "Zeile i der Alt-Datei (.wvn) durch Zeile i der Neu-Datei (.wto) ersetzt.\n"
           "Mit -p ersetzt jedes Paar ALT durch NEU, in der angegebenen Reihenfolge, in\n"
           "den genannten Dateien und Masken; der Eintrag - liest Einträge von der\n"
           "Standardeingabe, einen je Zeile.\n"
           "\n"
           "  -p, --pair ALT NEU       ein Paar; ALT darf nicht leer sein\n"
           "  -0, --null               Einträge von der Standardeingabe durch NUL getrennt\n"
           "                           (für find -print0)\n"
           "  -c, --case-sensitive     Groß- / Kleinschreibung beachten\n"
           "  -n, --dry-run            nur zählen, keine Datei schreiben\n"
           "      --diff               als Unified-Diff (für patch -p1 und git apply)\n"
           "                           zeigen, was sich ändern würde, in den eigenen\n"
           "                           Zeilenenden jeder Datei; wo sie CR LF würden, steht\n"
           "                           eine Notiz. Keine Datei wird geschrieben.\n"
           "      --keep-line-ends     jede Datei behält ihre eigenen Zeilenenden (LF, CR LF,\n"
           "                           CR) und ihr letztes Zeilenende oder dessen Fehlen;\n"
           "                           Dateien ohne Treffer werden nicht geschrieben.\n"
           "                           Für Shell-Skripte, git-Bäume und alle Dateien, die\n"
           "                           LF behalten sollen; ohne diese Option enden danach\n"
           "                           alle Zeilen jeder Datei auf CR LF.\n"
           "  -r, --recursive          jeder Eintrag VERZ/MASKE gilt auch für UNTER/MASKE in\n"
           "                           jedem Unterverzeichnis von VERZ, zuerst in die Tiefe;\n"
           "                           versteckte Verzeichnisse, solche ohne jedes\n"
           "                           Schreibrecht und Verknüpfungen auf Verzeichnisse\n"
           "                           bleiben außen vor (wie im Fenster); Verknüpfungen\n"
           "                           tiefer im Baum werden übergangen, ein Verzeichnis,\n"
           "                           das nicht gelesen werden kann, wird genannt\n"
           "      --exclude MUSTER     mit -r: Unterverzeichnisse, deren Name auf MUSTER\n"
           "                           passt (*, ?, [...]), samt allem darunter auslassen;\n"
           "                           mehrfach möglich (.git, node_modules, build*).\n"
           "                           MUSTER gilt nur für Namen von Verzeichnissen, nicht\n"
           "                           für Dateien und nicht für Pfade.\n"
           "      --strict             Exit 1, wenn ein Eintrag keine Datei trifft oder\n"
           "                           -r ein Verzeichnis nicht lesen kann\n"
           "  -v, --verbose            jede Datei mit ihrer Zahl, übersprungene und\n"
           "                           mehrfach erreichte Dateien\n"
           "      --codepage=SEITE     utf-8 oder 1252 (auch utf8, cp1252, windows-1252,\n"
           "                           latin1, iso-8859-1); sonst WANDLO_CODEPAGE, dann\n"
           "                           das Locale. -p-Texte in UTF-8 werden zu 1252.\n"
           "      --recover            unterbrochenes Schreiben an Ort und Stelle rückgängig\n"
           "                           machen (ohne LISTENDATEI)\n"
           "      --no-journal         diesen Lauf nicht im Journal aufzeichnen\n"
           "      --runs               die Läufe im Journal zeigen, den neuesten zuerst\n"
           "      --undo [N]           Lauf N zurücknehmen (ohne N den neuesten, der Dateien\n"
           "                           ersetzt hat)\n"
           "  -h, --help               diese Hilfe\n"
           "  -V, --version            die Version\n"
           "\n"
           "Ein Eintrag, der keine Datei trifft, wird auf stderr genannt (mit --strict\n"
           "dann Exit 1). Eine fehlende LISTENDATEI ergibt Exit 1 ohne Gesamtzahl.\n"
           "Meldungen stehen im Zeichensatz des Locale; Namen, die es nicht zeigen kann\n"
           "oder die ein Steuerzeichen, ein Leerzeichen oder ein anderes Zeichen mit\n"
           "Bedeutung für die Shell enthalten, stehen in Anführungszeichen wie bei ls\n"
           "(etwa 'a'$'\\n''b', 'src/*.c').\n"
           "Strg+C bricht ab, nachdem die Datei in Arbeit geschrieben ist (Exit 130): sie\n"
           "enthält dann die bis dahin gemachten Ersetzungen und den unveränderten Rest\n"
           "(eine Datei über 16 MiB mit mehreren Paaren wird erst ganz ersetzt);\n"
           "spätere Dateien bleiben unberührt.\n"
           "\n"
           "Jeder Lauf, der Dateien schreibt, wird im Journal aufgezeichnet\n"
           "($XDG_STATE_HOME/wandlo/runs, sonst ~/.local/state/wandlo/runs); es behält die\n"
           "Originale der ersetzten Dateien, meist ohne sie zu kopieren. -n und --diff\n"
           "schreiben nichts und zeichnen nichts auf.\n"
           "--undo gibt jeder Datei ihr Original zurück, deren Inhalt noch der des Laufs ist;\n"
           "eine seither geänderte, fehlende oder von einem späteren Lauf geschriebene Datei\n"
           "wird genannt und bleibt, wie sie ist (dann Exit 1). Auch --undo wird aufgezeichnet.\n"
           "Einen beschädigten Eintrag im Journal nennen --runs und --undo (dann Exit 1);\n"
           "--undo nimmt zurück, was die heilen Einträge belegen.\n"
           "Das Journal behält die 20 neuesten Läufe; ältere fallen weg, sobald es größer\n"
           "wird als WANDLO_JOURNAL_MAX (Bytes, auch mit K, M, G; sonst ein Zehntel des\n"
           "freien Platzes). Ein Lauf, der nicht hineinpasst, läuft mit Warnung ohne Journal.\n"
           "Exit: 0 fertig, 1 Fehler, 2 falscher Aufruf.\n";
}

// -1 means "go on" because 2 is already the exit code for a wrong call. After a 2, `options` may
// be partly filled.
int ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err)
{
    const std::string wrong = Parser(args, options).Parse();
    if (wrong.empty())
        return -1;
    // `wrong` is printed as it is: its fixed parts went through Text when it was put together, and
    // the arguments quoted in it keep their own bytes.
    err << "wandlo-run: " << wrong << '\n' << Text("Mehr dazu: wandlo-run --help\n");
    return 2;
}

}  // namespace wandlo::cli
