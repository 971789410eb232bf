/*
 * Builds the list of entries a run works through and finds the list entries that reached no file.
 * Operands and streams become plain entries, from which PlainEntries or WithSubdirectories makes a
 * RunEntries, whose first three vectors run in parallel. EntryWatch then follows the run by
 * counting starts against the origins, so the starts must be reported in that same order.
 */
#include "cli/Entries.h"

#include "cli/Messages.h"
#include "cli/SystemFacts.h"
#include "engine/files/DirSearch.h"
#include "engine/base/Failure.h"
#include "engine/files/FileSelection.h"
#include "engine/text/LineModel.h"

#include <istream>
#include <iterator>

namespace wandlo::cli {

std::vector<std::string> ReadEntries(std::istream& in, bool nulSeparated)
{
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> entries;
    if (!nulSeparated) {
        for (std::string& line : SplitLines(bytes))
            if (!line.empty())
                entries.push_back(std::move(line));
        return entries;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        // The last entry needs no NUL after it.
        if (end == std::string::npos)
            end = bytes.size();
        // Two NULs in a row enclose nothing: "a\0\0b" gives "a", an empty stretch at 2 that is
        // skipped, then "b".
        if (end > start)
            entries.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> OperandEntries(const std::vector<std::string>& operands, std::istream& in,
                                        bool nulSeparated)
{
    std::vector<std::string> entries;
    for (const std::string& operand : operands) {
        if (operand != "-") {
            entries.push_back(operand);
            continue;
        }
        // Reads the stream to its end, so a second "-" normally adds nothing.
        for (std::string& entry : ReadEntries(in, nulSeparated))
            entries.push_back(std::move(entry));
    }
    return entries;
}

RunEntries PlainEntries(std::vector<std::string> listEntries)
{
    RunEntries run;
    run.entries = std::move(listEntries);
    for (std::size_t i = 0; i < run.entries.size(); ++i)
        run.origins.push_back(i);
    run.made.assign(run.entries.size(), false);
    return run;
}

RunEntries WithSubdirectories(const std::vector<std::string>& listEntries, const std::vector<std::string>& excludes)
{
    const auto excluded = [&](const std::string& name) {
        for (const std::string& glob : excludes)
            if (MatchesNameGlob(glob, name))
                return true;
        return false;
    };
    RunEntries run;
    for (std::size_t i = 0; i < listEntries.size(); ++i) {
        const std::string& entry = listEntries[i];
        const std::string_view directory = DirectoryPart(entry);
        const auto add = [&](const std::string& made, bool byTheWalk) {
            run.entries.push_back(made);
            run.origins.push_back(i);
            run.made.push_back(byTheWalk);
        };
        const auto cannotRead = [&](const std::string& path, int cause) {
            run.unreadable.push_back(Text("Verzeichnis ") + Name(path) + Text(" kann nicht gelesen werden: ") +
                                     FromCodePage(CauseText(cause, true)));
        };
        // The entry goes in before its subdirectories, so all entries of one origin lie side by
        // side; EntryWatch compares neighbours only.
        add(entry, false);
        CollectSubdirectories(
            std::string(directory), entry.substr(directory.size()),
            [&](const std::string& made) { add(made, true); }, excluded, cannotRead);
    }
    return run;
}

std::string MatchedNothingText(const std::string& entry, bool recursive)
{
    // Only a last part without wildcards can name a directory or device exactly; that answer comes
    // first, whatever `recursive` says.
    if (!HasWildcard(std::string_view(entry).substr(DirectoryPart(entry).size())) && IsThereButNoFile(entry))
        return Text("Eintrag ") + Name(entry) + Text(" ist keine gewöhnliche Datei");
    return Text("Eintrag ") + Name(entry) + Text(recursive ? " trifft keine Datei, auch in keinem Unterverzeichnis"
                                                           : " trifft keine Datei");
}

void EntryWatch::EntryStarted()
{
    // With origins 0, 0, 1 the second start keeps what the first reached, and the third checks
    // entry 0. More starts than origins would read past the end.
    if (started_ == 0 || origins_[started_] != origins_[started_ - 1])
        CheckCurrent();
    ++started_;
}

// The last entry has no successor to trigger its check. Call this once: the check clears reached_,
// so a second call would report that entry as missed.
void EntryWatch::Finish() { CheckCurrent(); }

void EntryWatch::CheckCurrent()
{
    if (started_ > 0 && !reached_) {
        missed_ = true;
        matchedNothing_(origins_[started_ - 1]);
    }
    reached_ = false;
}

}  // namespace wandlo::cli
