/*
 * Lists, reads, checks and prunes the runs under a journal directory, where a run's directory
 * bears a plain number. Reading a run goes from its manifest file through ReadManifest, and
 * problems come back as text in the result. Pruning first clears what earlier removals and
 * abandoned starts left, then measures the runs and takes surplus ones out, lowest number first. A
 * run is renamed before it is deleted, so it leaves the list at once, and a deletion that is cut
 * short can be found by its prefix and finished by a later pruning.
 */
#include "engine/journal/JournalStore.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/DirSearch.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/JournalFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace wandlo {
namespace {

// Nine digits at most, so the number fits an unsigned (999999999 is below 4294967295). No leading
// zero, so that a run has only one name: "7" is one, "07" and "0" are not.
bool IsRunName(const char* name)
{
    if (!*name || std::strlen(name) > 9)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return name[0] != '0';
}

// A new run's directory that no run is making: its manifest is not held,
// and it is older than the moment between its making and its manifest's.
bool IsLeftOver(const std::string& made)
{
    // The manifest first: one made after this look makes the directory new
    // again, so the time read after it tells.
    if (ManifestHeld(ManifestPath(made)))
        return false;
    const std::optional<EntryFacts> facts = EntryAt(made);
    // A directory last changed at second 1000 counts as left over from second 1061 on. One that is
    // gone does not count.
    return facts && facts->modified + 60 < std::time(nullptr);
}

// The size a run's originals take, from the end of its manifest when it
// has one; `running` as above.
std::uint64_t RunBytes(const std::string& directory, unsigned number, bool& running)
{
    const std::string path = ManifestPath(RunDirectory(directory, number));
    std::string tail;
    std::uint64_t size = 0;
    // 128 bytes are enough for a whole end record: its longest form takes 4 + 10 + 1 + 10 + 1 + 20
    // + 1 = 47.
    if (!ManifestTail(path, 128, tail, size))
        return 0;
    running = ManifestHeld(path);
    if (!tail.empty())
        if (const auto bytes = EndRecordBytes(tail))
            return *bytes;
    // Without an end record, as for a run still at work or one that was killed, the whole manifest
    // has to be read and its originals added up.
    const auto run = ReadJournalRun(directory, number);
    return run ? run->bytes : size;
}

// What a run renamed for removal held: the stores on other file systems
// its manifest names, and the renamed directory itself.
std::vector<std::string> DoomedBy(const std::string& renamed)
{
    std::vector<std::string> doomed;
    JournalRun run;
    run.directory = renamed;
    // The 7 is the length of ".prune-", so a path ending in .prune-12 gives "12". The number is
    // needed because ReadManifest accepts only stores that bear it.
    const std::string number = renamed.substr(renamed.rfind(".prune-") + 7);
    if (IsRunName(number.c_str()))
        run.number = static_cast<unsigned>(std::stoul(number));
    try {
        if (ReadManifest(ReadWholeFile(ManifestPath(renamed)), run))
            doomed = run.stores;
    } catch (const Failure&) {
        // no manifest to read: only the directory goes
    }
    // The directory goes last because it holds the manifest: if the removal stops halfway, the
    // next pruning can still learn from it which stores remain.
    doomed.push_back(renamed);
    return doomed;
}

// Takes the run out of the journal at once; what it held goes to `doomed`.
void RemoveRun(const std::string& directory, unsigned number, std::vector<std::string>& doomed)
{
    // Read before the rename, after which the manifest is no longer at this path.
    const auto run = ReadJournalRun(directory, number);
    const std::string renamed = JoinPath(directory, ".prune-" + std::to_string(number));
    // If the rename fails the run stays whole, and nothing of it is given up for removal.
    if (!RenameDirectory(RunDirectory(directory, number), renamed))
        return;
    if (run)
        doomed.insert(doomed.end(), run->stores.begin(), run->stores.end());
    doomed.push_back(renamed);
}

// Takes digits with at most one unit letter, in either case: "10m" is 10 * 1048576 = 10485760.
// `bytes` is left alone when the text is refused.
bool ParseSize(const std::string& text, std::uint64_t& bytes)
{
    if (text.empty())
        return false;
    std::string digits = text;
    std::uint64_t unit = 1;
    switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
    case 'K': unit = 1ull << 10; break;
    case 'M': unit = 1ull << 20; break;
    case 'G': unit = 1ull << 30; break;
    case 'T': unit = 1ull << 40; break;
    }
    if (unit != 1)
        digits.pop_back();
    // Also refuses a unit letter without digits, signs and spaces.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint64_t value = 0;
    // Dividing finds an overflow before it can happen: for T the largest value is 16777215, and
    // 16777216T would be 2^64, one more than fits.
    if (!ParseNumber(digits, value) || value > UINT64_MAX / unit)
        return false;
    bytes = value * unit;
    return true;
}

}  // namespace

JournalPlace DefaultJournalPlace(std::string& warning)
{
    const CodePage& cp = ActiveCodePage();
    JournalPlace place;
    // Beside the originals that writes in place keep, so those can be linked.
    place.directory = JournalStateDirectory() + kDirectorySeparator + "runs";
    // An unset or empty variable leaves the default limit without a word; a value that cannot be
    // read leaves it too, but sets `warning`.
    if (const char* max = std::getenv("WANDLO_JOURNAL_MAX"); max && *max) {
        std::uint64_t bytes = 0;
        if (ParseSize(max, bytes))
            place.limit = bytes;
        else
            warning = cp.FromUtf8("WANDLO_JOURNAL_MAX=") + max +
                      cp.FromUtf8(" ist keine Größe (Bytes, auch mit K, M oder G); es gilt ein Zehntel des freien Platzes");
    }
    return place;
}

bool PrepareJournalDirectory(const std::string& directory, std::string& why)
{
    return OpenJournalDirectory(directory, true, why);
}

std::string RunDirectory(const std::string& directory, unsigned number)
{
    return JoinPath(directory, std::to_string(number));
}

std::string ManifestPath(const std::string& runDirectory) { return JoinPath(runDirectory, "manifest"); }

// A name with this prefix is no run name, so JournalRunNumbers passes over a directory that bears
// it; PruneJournal looks for it to clear abandoned ones.
const char* const kNewRunPrefix = ".new-";

std::string JournalProblem(const std::string& directory)
{
    std::string problem;
    OpenJournalDirectory(directory, false, problem);
    return problem.empty() ? "" : ActiveCodePage().FromUtf8("Das Journal wird nicht benutzt: ") + problem;
}

// Sorted as numbers, since as text 10 would come before 9; PruneJournal relies on this order.
// Throws a Failure when the journal cannot be used.
std::vector<unsigned> JournalRunNumbers(const std::string& directory)
{
    if (const std::string problem = JournalProblem(directory); !problem.empty())
        throw Failure(problem);
    std::vector<unsigned> numbers;
    for (const std::string& name : NamesIn(directory)) {
        if (IsRunName(name.c_str()))
            numbers.push_back(static_cast<unsigned>(std::stoul(name)));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

JournalRun InspectJournalRun(const std::string& directory, unsigned number)
{
    const CodePage& cp = ActiveCodePage();
    JournalRun run;
    run.number = number;
    run.directory = RunDirectory(directory, number);
    const std::string path = ManifestPath(run.directory);
    // Returns a copy of `run` as it is at the call, so whatever is to be reported must be set
    // before.
    const auto unreadable = [&](const std::string& why) {
        run.readable = false;
        run.damage.push_back(cp.FromUtf8("das Manifest ") + path + why);
        return run;
    };
    // Never through a link: what it leads to is no part of the journal.
    std::string text;
    int cause = 0;
    switch (ReadManifestFile(path, text, cause)) {
    case ManifestRead::Read: break;
    case ManifestRead::Missing: return unreadable(cp.FromUtf8(" fehlt"));
    case ManifestRead::Link: return unreadable(cp.FromUtf8(" ist eine symbolische Verknüpfung"));
    case ManifestRead::NotFile: return unreadable(cp.FromUtf8(" ist keine Datei"));
    case ManifestRead::Unreadable:
        return unreadable(cp.FromUtf8(" kann nicht gelesen werden: ") + CauseText(cause, false));
    }
    run.running = ManifestHeld(path);
    if (!ReadManifest(text, run)) {
        // Starts afresh so that nothing of the failed reading, nor the running mark set above, is
        // left in the result.
        run = JournalRun{};
        run.number = number;
        run.directory = RunDirectory(directory, number);
        return unreadable(cp.FromUtf8(" ist kein Manifest eines Laufs"));
    }
    return run;
}

// A run with damaged lines is still returned, with its damage; only one whose manifest cannot be
// read at all gives nothing.
std::optional<JournalRun> ReadJournalRun(const std::string& directory, unsigned number)
{
    JournalRun run = InspectJournalRun(directory, number);
    if (!run.readable)
        return std::nullopt;
    return run;
}

// Returns an empty text when nothing is wrong. The size compared is that of the whole kept file,
// with any header before the original; the contents are not compared.
std::string KeptOriginalProblem(const JournalFile& file)
{
    const CodePage& cp = ActiveCodePage();
    const std::optional<EntryFacts> kept = EntryAt(file.kept);
    if (!kept)
        return cp.FromUtf8("das Original ") + file.kept + cp.FromUtf8(" fehlt");
    if (!kept->regular)
        return cp.FromUtf8("das Original ") + file.kept + cp.FromUtf8(" ist keine Datei");
    if (kept->size != file.originalSize)
        return cp.FromUtf8("das Original ") + file.kept + cp.FromUtf8(" hat nicht die aufgezeichnete Größe");
    return {};
}

// Keeps to the order of the list, which puts a run's stores before the directory whose manifest
// names them.
void RemoveDoomed(const std::vector<std::string>& doomed)
{
    for (const std::string& path : doomed)
        RemoveTree(path);
}

std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room,
                           unsigned spared, std::vector<std::string>* removeLater)
{
    std::vector<std::string> cutShort;
    for (const std::string& name : NamesIn(directory)) {
        const std::string path = JoinPath(directory, name);
        if (name.rfind(".prune-", 0) == 0 || (name.rfind(kNewRunPrefix, 0) == 0 && IsLeftOver(path)))
            cutShort.push_back(path);
    }
    // These are removed right here, even when the caller passes `removeLater`.
    for (const std::string& renamed : cutShort)
        RemoveDoomed(DoomedBy(renamed));
    struct Entry {
        unsigned number;
        std::uint64_t bytes;
        bool running;
    };
    std::vector<Entry> runs;
    std::uint64_t total = 0;
    for (unsigned number : JournalRunNumbers(directory)) {
        bool running = false;
        const std::uint64_t bytes = RunBytes(directory, number, running);
        runs.push_back({number, bytes, running});
        total += bytes;
    }
    std::size_t count = runs.size();
    std::vector<std::string> doomed;
    for (const Entry& run : runs) {
        // Both bounds must hold. With keep 3, limit 1000, room 200 and runs of 500, 300 and 100
        // bytes, 900 + 200 is too much; without the first run 400 + 200 fits, and two runs stay.
        if (count <= keep && total + room <= limit)
            break;
        // Runs passed over still count in `count` and `total`, so more of the others may go for
        // their sake.
        if (run.running || run.number == spared)
            continue;
        RemoveRun(directory, run.number, doomed);
        total -= run.bytes;
        --count;
    }
    if (removeLater)
        removeLater->insert(removeLater->end(), doomed.begin(), doomed.end());
    else
        RemoveDoomed(doomed);
    // May still be above what the limit allows when the runs that are left could not be removed,
    // so the caller has to compare it.
    return total;
}

}  // namespace wandlo
