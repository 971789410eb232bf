// wandlo-run: runs a saved project without the window.
#include "cli/JournalCommands.h"
#include "engine/CodePage.h"
#include "engine/Failure.h"
#include "engine/Journal.h"
#include "engine/ProjectFiles.h"
#include "engine/Substitution.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <getopt.h>
#include <iostream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

using namespace wandlo;

volatile std::sig_atomic_t gCancel = 0;
volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int signo)
{
    gCancel = 1;
    gSignal = signo;
}

// Ctrl+C, SIGTERM and SIGHUP ask the run to stop the way the cancel button
// does: the file in work is finished and written, so nothing is left half
// done and no temporary file stays behind.
void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signo, &action, nullptr);
}

struct Options {
    bool caseSensitive = false;
    bool dryRun = false;
    bool verbose = false;
    std::string listFile;
    enum class Command { Run, ListRuns, Undo } command = Command::Run;  // journal
    unsigned undoRun = 0;                                                 // journal: 0 for the newest
    bool journal = true;                                                  // journal
};

// The program's own texts are UTF-8; paths and messages are in the code page.
std::string Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

const char* const kUsage =
    "Aufruf: wandlo-run [OPTION]... LISTENDATEI\n"
    "        wandlo-run --runs | --undo [N]\n"
    "Führt das gespeicherte Projekt LISTENDATEI aus: in jeder Datei der Liste wird\n"
    "Zeile i der Alt-Datei (.wvn) durch Zeile i der Neu-Datei (.wto) ersetzt.\n"
    "\n"
    "  -c, --case-sensitive     Groß- / Kleinschreibung beachten\n"
    "  -n, --dry-run            nur zählen, keine Datei schreiben\n"
    "  -v, --verbose            jede Datei mit ihrer Zahl, übersprungene Dateien\n"
    "      --codepage=SEITE     utf-8 oder 1252 (sonst WANDLO_CODEPAGE, dann das Locale)\n"
    "      --no-journal         diesen Lauf nicht im Journal aufzeichnen\n"
    "      --runs               die Läufe im Journal zeigen, den neuesten zuerst\n"
    "      --undo [N]           Lauf N zurücknehmen (ohne N den neuesten)\n"
    "      --help               diese Hilfe\n"
    "      --version            die Version\n"
    "\n"
    "Strg+C bricht ab, nachdem die Datei in Arbeit fertig geschrieben ist (Exit 130).\n"
    "\n"
    "Jeder Lauf, der Dateien schreibt, wird im Journal aufgezeichnet\n"
    "($XDG_STATE_HOME/wandlo/runs, sonst ~/.local/state/wandlo/runs); es behält die\n"
    "Originale der ersetzten Dateien, meist ohne sie zu kopieren.\n"
    "--undo gibt jeder Datei ihr Original zurück, deren Inhalt noch der des Laufs ist;\n"
    "eine seither geänderte, fehlende oder von einem späteren Lauf geschriebene Datei\n"
    "wird genannt und bleibt, wie sie ist (dann Exit 1). Auch --undo wird aufgezeichnet.\n"
    "Das Journal behält die 20 neuesten Läufe; ältere fallen weg, sobald es größer\n"
    "wird als WANDLO_JOURNAL_MAX (Bytes, auch mit K, M, G; sonst ein Zehntel des\n"
    "freien Platzes). Ein Lauf, der nicht hineinpasst, läuft mit Warnung ohne Journal.\n"
    "Exit: 0 fertig, 1 Fehler, 2 falscher Aufruf.\n";

// Returns the exit code when the program is to end at once, -1 to go on.
int ParseOptions(int argc, char** argv, Options& options)
{
    enum { kCodePage = 1000, kHelp, kVersion, kRuns, kUndo, kNoJournal };
    static const option longOptions[] = {
        {"case-sensitive", no_argument, nullptr, 'c'},
        {"dry-run", no_argument, nullptr, 'n'},
        {"verbose", no_argument, nullptr, 'v'},
        {"codepage", required_argument, nullptr, kCodePage},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"runs", no_argument, nullptr, kRuns},             // journal
        {"undo", optional_argument, nullptr, kUndo},       // journal
        {"no-journal", no_argument, nullptr, kNoJournal},  // journal
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "cnv", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'c': options.caseSensitive = true; break;
        case 'n': options.dryRun = true; break;
        case 'v': options.verbose = true; break;
        case kCodePage:
            if (auto id = ParseCodePageName(optarg)) {
                SetActiveCodePage(*id);
                break;
            }
            std::cerr << Text("wandlo-run: unbekannte Codepage: ") << optarg << '\n';
            return 2;
        case kHelp: std::cout << Text(kUsage); return 0;
        case kVersion: std::cout << "wandlo-run 2.0\n"; return 0;
        case kRuns: options.command = Options::Command::ListRuns; break;
        case kUndo:
            options.command = Options::Command::Undo;
            if (TakeRunNumber(optarg, argc, argv, optind, options.undoRun))
                break;
            std::cerr << Text("wandlo-run: keine Laufnummer: ") << optarg << '\n';
            return 2;
        case kNoJournal: options.journal = false; break;
        default: std::cerr << Text("Aufruf: wandlo-run [OPTION]... LISTENDATEI (--help zeigt mehr)\n"); return 2;
        }
    }
    // journal: its commands take no list file, and neither -c nor -n
    const bool run = options.command == Options::Command::Run;
    const int operands = run ? 1 : 0;
    if (argc - optind != operands || (!run && (options.dryRun || options.caseSensitive))) {
        std::cerr << Text("Aufruf: wandlo-run [OPTION]... LISTENDATEI (--help zeigt mehr)\n");
        return 2;
    }
    if (operands)
        options.listFile = argv[optind];
    return -1;
}

class CliHooks : public RunHooks {
public:
    explicit CliHooks(const Options& options)
        : options_(options), progress_(!options.verbose && isatty(STDERR_FILENO))
    {
    }
    ~CliHooks() override { EndProgress(); }

    bool CaseSensitive() override { return options_.caseSensitive; }
    void FileStarted(const std::string& path) override
    {
        current_ = path;
        ShowProgress(true);
    }
    void TotalChanged(std::uint32_t total) override
    {
        total_ = total;
        if ((++ticks_ & 0xFFF) == 0)
            ShowProgress(false);
    }
    void Pump() override {}
    bool CancelRequested() override { return gCancel != 0; }
    void ClearCancel() override { gCancel = 0; }
    void FileSkipped(const std::string& path) override
    {
        ++filesDone_;
        if (options_.verbose)
            std::cout << Text("übersprungen (NUL-Byte)\t") << path << '\n';
    }
    void FileFinished(const std::string& path, std::uint32_t substitutions) override
    {
        ++filesDone_;
        if (options_.verbose)
            std::cout << substitutions << '\t' << path << '\n';
    }
    bool WritesFiles() override { return !options_.dryRun; }

    void EndProgress()
    {
        if (shown_)
            std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    // A few times a second at most, so a file with millions of matches is not slowed.
    void ShowProgress(bool fileChanged)
    {
        if (!progress_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - lastShown_ < std::chrono::milliseconds(250) && !(fileChanged && filesDone_ == 0))
            return;
        lastShown_ = now;
        shown_ = true;
        std::cerr << "\r\033[K" << filesDone_ << Text(" Dateien, ") << total_ << Text(" Ersetzungen: ") << current_
                  << std::flush;
    }

    const Options& options_;
    const bool progress_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
    std::string current_;
    std::uint32_t total_ = 0;
    std::uint32_t ticks_ = 0;
    unsigned long filesDone_ = 0;
};

int Run(const Options& options)
{
    std::uint32_t total = 0;
    CliHooks hooks(options);
    int code = 0;
    std::string failure;
    try {
        EntryList list(LoadListFile(options.listFile));
        const std::string oldText = LoadBoxFile(OldLinesPath(options.listFile));
        LinePairs pairs(oldText, LoadBoxFile(NewLinesPath(options.listFile)));
        JournaledRun journal(JournalProject(options.listFile), list, total, options.journal && !options.dryRun);
        if (!journal.Warning().empty())
            std::cerr << journal.Warning() << std::endl;
        if (RunSubstitution(list, pairs, hooks, total) || gSignal)
            code = 128 + (gSignal ? gSignal : SIGINT);
    } catch (...) {
        failure = WithFullStop(MessageOf(std::current_exception()));
        code = 1;
    }
    hooks.EndProgress();
    std::cout << Text("Ersetzungen gesamt: ") << total << std::endl;
    if (!failure.empty())
        std::cerr << failure << std::endl;
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int code = ParseOptions(argc, argv, options);
    if (code >= 0)
        return code;
    if (options.command == Options::Command::ListRuns)  // journal
        return ListRunsCommand();
    InstallSignalHandlers();
    if (options.command == Options::Command::Undo)  // journal
        return UndoCommand(options.undoRun, options.journal, options.verbose);
    // Every file takes and gives back buffers of its own size; keeping freed
    // memory instead of returning it to the system after each file saves
    // two system calls a file.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    return Run(options);
}
