/*
 * Shows the journal as a table and reports the undo of a run, giving 0 or 1 as exit code. Both
 * commands take the journal from DefaultJournalPlace and share ProjectText for naming a run.
 * Results go to standard output, damage and failures to standard error. Listing treats damage as
 * data and goes on to the next run, while an exception during an undo ends the command.
 */
#include "cli/JournalCommands.h"

#include "cli/Messages.h"
#include "cli/SystemFacts.h"
#include "engine/base/Failure.h"
#include "engine/journal/Journal.h"
#include "engine/journal/Undo.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace wandlo::cli {
namespace {

// The order of the tests decides: damage outranks a run still going, and that outranks a missing
// total. The total may be read only after the test for its absence. An undo shows "-" instead of a
// number.
std::string TotalText(const JournalRun& run, bool damaged)
{
    if (damaged)
        return Text("beschädigt");
    if (run.running)
        return Text("läuft");
    if (!run.total)
        return Text("abgebrochen");
    return run.undoOf ? "-" : std::to_string(*run.total);
}

// "(ohne Projekt)" brings its own brackets.
std::string ProjectText(const JournalRun& run)
{
    // kNoProject bypasses Name, which would quote it because of its brackets.
    const std::string project = run.project == kNoProject ? Text(kNoProject) : Name(run.project);
    if (!run.undoOf)
        return project;
    const bool bracketed = run.project == kNoProject;
    return Text("Rückgängig: Lauf ") + std::to_string(run.undoOf) + (bracketed ? " " : " (") + project +
           (bracketed ? "" : ")");
}

// For an unreadable run only the number is used, with "?" in the other columns; both formats keep
// the widths 5, 19 and 7 so that the rows line up.
void PrintRun(const JournalRun& run, bool damaged)
{
    char head[96];
    if (run.readable)
        std::snprintf(head, sizeof head, "%5u  %s  %7zu  ", run.number, LocalTimeText(run.time).c_str(),
                      run.files.size());
    else
        std::snprintf(head, sizeof head, "%5u  %-19s  %7s  ", run.number, "?", "?");
    std::string total = TotalText(run, damaged);
    // Right-aligned in 11 columns, counted in characters.
    std::size_t width = 0;
    // Skips UTF-8 continuation bytes: "läuft" has six bytes there but counts as 5 and gets six
    // blanks. In Windows-1252 the ä is 0xE4, which counts as one too.
    for (unsigned char c : total)
        width += (c & 0xC0) != 0x80;
    if (width < 11)
        total.insert(0, 11 - width, ' ');
    std::cout << head << total << "  " << (run.readable ? ProjectText(run) : std::string("?")) << '\n';
}

// What of the run the journal cannot use, and the originals it lacks.
std::vector<std::string> DamageOf(const JournalRun& run)
{
    std::vector<std::string> damage = run.damage;
    for (const JournalFile& file : run.files)
        if (const std::string problem = KeptOriginalProblem(file); !problem.empty())
            damage.push_back(Text("Zeile ") + std::to_string(file.line) + ": " + problem);
    return damage;
}

void NameDamage(unsigned run, const std::vector<std::string>& damage)
{
    for (const std::string& what : damage)
        std::cerr << Text("Lauf ") << run << ", " << what << '\n';
}

// `what` is the plain UTF-8 literal; it is converted here, so callers must not pass it through
// Text themselves.
void SayForEach(const std::vector<std::string>& paths, std::string_view what)
{
    for (const std::string& path : paths)
        std::cerr << Text(what) << Name(path) << '\n';
}

}  // namespace

int ListRunsCommand()
{
    std::string warning;
    const JournalPlace place = DefaultJournalPlace(warning);
    // A journal that cannot be used is a failure, whereas one without runs is a normal answer with
    // exit code 0.
    if (const std::string problem = JournalProblem(place.directory); !problem.empty()) {
        std::cerr << WithFullStop(problem) << std::endl;
        return 1;
    }
    const std::vector<unsigned> numbers = JournalRunNumbers(place.directory);
    if (numbers.empty()) {
        std::cout << Text("Das Journal ") << Name(place.directory) << Text(" enthält keinen Lauf.\n");
        return 0;
    }
    // The headings match PrintRun's columns of 5, 19, 7 and 11 characters with two blanks between
    // them; change both together.
    std::cout << Text("  Nr.  Zeit                 Dateien  Ersetzungen  Projekt\n");
    bool damaged = false;
    // Going backwards puts the newest run first, which relies on the numbers being in ascending
    // order.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        const JournalRun run = InspectJournalRun(place.directory, *it);
        const std::vector<std::string> damage = DamageOf(run);
        PrintRun(run, !damage.empty());
        // Writing to std::cerr flushes std::cout first, as the two are tied by default, so on a
        // terminal a run's damage follows its row.
        NameDamage(run.number, damage);
        damaged = damaged || !damage.empty();
    }
    return damaged ? 1 : 0;
}

int UndoCommand(unsigned number, bool journaled, bool verbose)
{
    std::string warning;
    const JournalPlace place = DefaultJournalPlace(warning);
    UndoReport report;
    // The report is declared outside because everything below reads it. When UndoRun throws, the
    // line naming the run is already out, but no summary follows.
    try {
        const JournalRun run = RunToUndo(place, number);
        // Named before anything is done, since the run may be another than
        // the user thinks.
        std::cout << Text("Lauf ") << run.number << Text(" vom ") << LocalTimeText(run.time) << ": " << ProjectText(run)
                  << std::endl;
        report = UndoRun(place, run, journaled, warning);
    } catch (...) {
        std::cerr << FailureText(std::current_exception()) << std::endl;
        return 1;
    }
    if (!warning.empty())
        std::cerr << warning << '\n';
    // Files that already were as before are not listed even here; they appear only as a number in
    // the summary.
    if (verbose)
        for (const std::string& path : report.restored)
            std::cout << Text("wiederhergestellt\t") << Name(path) << '\n';
    // From here on each group names files that did not get their original back, with the reason
    // before the path.
    SayForEach(report.changed, "seit dem Lauf geändert, belassen: ");
    SayForEach(report.gone, "nicht mehr vorhanden: ");
    SayForEach(report.lost, "Original nicht mehr im Journal, belassen: ");
    SayForEach(report.displaced, "nicht mehr dort, wo der Lauf schrieb (symbolische Verknüpfung, anderes Verzeichnis "
                                 "oder andere Datei), belassen: ");
    SayForEach(report.linked, "hat seit dem Lauf einen weiteren Namen (harte Verknüpfung), belassen: ");
    for (const auto& [path, newer] : report.refused)
        std::cerr << Text("von Lauf ") << newer << Text(" später geschrieben, belassen: ") << Name(path) << '\n';
    for (const std::exception_ptr& failure : report.failed)
        std::cerr << FailureText(failure) << '\n';
    for (const std::string& what : report.unusable)
        std::cerr << Text("Lauf ") << report.run << ", " << what << '\n';
    // The last number adds up five groups that were named one by one above: one refused and two
    // failed files give 3. Changed and missing files have numbers of their own.
    std::cout << Text("Lauf ") << report.run << Text(" rückgängig gemacht: ") << report.restored.size()
              << Text(" wiederhergestellt, ") << report.unchanged.size() << Text(" schon wie vorher, ")
              << report.changed.size() << Text(" geändert, ") << report.gone.size() << Text(" fehlen, ")
              << report.refused.size() + report.lost.size() + report.displaced.size() + report.linked.size() +
                     report.failed.size()
              << Text(" abgelehnt");
    if (!report.unusable.empty())
        std::cout << ", " << report.unusable.size()
                  << Text(report.unusable.size() == 1 ? " Eintrag unbrauchbar" : " Einträge unbrauchbar");
    // 0 means that the undo has no journal run of its own to name.
    if (report.undoRun)
        std::cout << Text(" (im Journal als Lauf ") << report.undoRun << ")";
    std::cout << std::endl;
    // Unchanged files are left out on purpose, since they already have their old content. A new
    // group in the report must be added here, or the exit code would be 0 despite it.
    const bool complete = report.changed.empty() && report.gone.empty() && report.lost.empty() &&
                          report.displaced.empty() && report.linked.empty() && report.refused.empty() &&
                          report.failed.empty() &&
                          report.unusable.empty();
    return complete ? 0 : 1;
}

// Pairs are tested first because the operands name the project only without them; front() then
// needs at least one operand.
std::string JournalProject(const Options& options)
{
    if (!options.pairs.empty())
        return kNoProject;
    return FullPath(options.operands.front());
}

}  // namespace wandlo::cli
