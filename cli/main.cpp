// wandlo-run: runs a saved project, or pairs and files given on the command
// line, without the window.
#include "cli/Console.h"
#include "cli/Entries.h"
#include "cli/JournalCommands.h"
#include "cli/Messages.h"
#include "cli/Options.h"
#include "cli/Recover.h"
#include "cli/RunReport.h"
#include "cli/Stop.h"
#include "cli/SystemFacts.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "engine/text/ProjectFiles.h"
#include "engine/run/Substitution.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace wandlo;
using namespace wandlo::cli;

// Ctrl+C and every other request that would end the process ask the run
// to stop the way the cancel button does: the file in work is finished and
// written, so nothing is left half done and no temporary file stays behind.
StopRequest gStop;

std::string JoinedLines(const std::vector<std::pair<std::string, std::string>>& pairs, bool old)
{
    std::string text;
    for (const auto& pair : pairs)
        text += (old ? pair.first : pair.second) + "\n";
    return text;
}

// The pairs as the boxes of a project would hold them.
LinePairs PairsOf(const Options& options)
{
    if (!options.pairs.empty())
        return LinePairs(JoinedLines(options.pairs, true), JoinedLines(options.pairs, false));
    const std::string& listFile = options.operands.front();
    const std::string oldText = LoadBoxFile(OldLinesPath(listFile));
    return LinePairs(oldText, LoadBoxFile(NewLinesPath(listFile)));
}

std::vector<std::string> EntriesOf(const Options& options)
{
    if (!options.pairs.empty())
        return OperandEntries(options.operands, std::cin, options.nulEntries);
    return LoadListFile(options.operands.front());
}

// What a run works on, all read before it starts.
struct RunInput {
    std::vector<std::string> listEntries;
    RunEntries run;
    LinePairs pairs;
};

RunInput LoadInput(const Options& options)
{
    std::vector<std::string> listEntries = EntriesOf(options);
    LinePairs pairs = PairsOf(options);
    RunEntries run = options.recursive ? WithSubdirectories(listEntries, options.excludes) : PlainEntries(listEntries);
    return {std::move(listEntries), std::move(run), std::move(pairs)};
}

// Enough workers to keep every core busy and many syncs under way at
// once, even on a machine with few cores: a sync waits for the disk, not
// for a core, and over many small files 16 syncs at once beat 8.
RunLimits Limits()
{
    RunLimits limits;
    limits.workers = std::max(std::thread::hardware_concurrency(), 16u);
    limits.files = 4 * limits.workers;
    return limits;
}

int Run(const Options& options)
{
    // A project that cannot be read runs nothing, so there is no total to tell.
    std::optional<RunInput> input;
    try {
        input.emplace(LoadInput(options));
    } catch (...) {
        std::cerr << FailureText(std::current_exception()) << std::endl;
        return 1;
    }
    std::uint32_t total = 0;
    RunReport report(options, gStop.cancel);
    EntryWatch watch(input->run.origins, [&](std::size_t origin) {
        report.Warn(MatchedNothingText(input->listEntries[origin], options.recursive));
    });
    int code = 0;
    std::string failure;
    try {
        for (const std::string& unreadable : input->run.unreadable)
            report.Warn(unreadable);
        EntryList entries(std::move(input->run.entries), std::move(input->run.made));
        const ExpandedList list(entries);
        report.onEntryStarted = [&watch](const std::string&) { watch.EntryStarted(); };
        report.onFileStarted = [&watch] { watch.FileReached(); };
        RunSettings settings;
        settings.writeFiles = !options.dryRun && !options.diff;
        settings.keepLineEnds = options.keepLineEnds;
        settings.wantsSubstitutedText = options.diff;  // only the diff shows it
        const JournaledRun journal(JournalProject(options), list, total, settings.writeFiles && options.journal);
        if (!journal.Warning().empty())
            report.Warn(FromCodePage(journal.Warning()));
        journal.AddTo(settings);
        if (RunPipelined(list, input->pairs, report, total, settings, Limits()) || gStop.signal)
            code = 128 + (gStop.signal ? gStop.signal : InterruptSignal());
        else
            watch.Finish();
    } catch (...) {
        failure = FailureText(std::current_exception(), report.FileInWork());
        code = 1;
    }
    report.EndProgress();
    std::cout << Text("Ersetzungen gesamt: ") << total << std::endl;
    if (!failure.empty())
        std::cerr << failure << std::endl;
    const bool incomplete = watch.Missed() || !input->run.unreadable.empty();
    return code == 0 && options.strict && incomplete ? 1 : code;
}

// The arguments are spelled in the active code page, which one of them may
// choose (--codepage): they are read once for that choice, quietly, and
// then in the code page chosen. A wrong call answers 2.
int ReadCommandLine(int argc, char** argv, Options& options)
{
    std::ostringstream quiet;
    Options choice;
    ParseOptions(ProgramArguments(argc, argv, false), choice, quiet);
    std::vector<std::string> arguments;
    try {
        arguments = ProgramArguments(argc, argv, true);
    } catch (...) {
        std::cerr << "wandlo-run: " << FailureText(std::current_exception()) << std::endl;
        return 2;
    }
    return ParseOptions(arguments, options, std::cerr);
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareStandardStreams();
    Options options;
    const int code = ReadCommandLine(argc, argv, options);
    if (code >= 0)
        return code;
    if (options.action == Action::Help) {
        std::cout << Text(UsageText());
        return 0;
    }
    if (options.action == Action::Version) {
        std::cout << "wandlo-run 2.0\n";
        return 0;
    }
    ReportInterruptedWrites();
    if (options.action == Action::Recover)
        return Recover();
    if (options.action == Action::ListRuns)
        return ListRunsCommand();
    InstallStopHandlers(gStop);
    // A run that writes first removes what killed runs left beside their files.
    if (options.action == Action::Undo || (!options.dryRun && !options.diff))
        RemoveLeftTemporaries(options.verbose);
    if (options.action == Action::Undo)
        return UndoCommand(options.undoRun, options.journal, options.verbose);
    KeepFreedMemory();
    return Run(options);
}
