/*
 * Walks a list of entries, turns each into the files it names and applies the pairs to each file's
 * text in memory before anything is written. RunSubstitution drives the walk through ExpandEntry
 * and leaves the work on one file to its callback, while ExpandedList uses the same expansion to
 * record the steps without touching the files. SubstituteFile is that work in full:
 * LoadAndSubstitute yields the text, then it is saved as the settings say. The run's total is
 * passed by reference through all of these, so a file's own count is the difference between two
 * readings of it.
 */
#include "engine/run/Substitution.h"

#include "engine/files/DirSearch.h"
#include "engine/run/EarlierPasses.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/text/LineModel.h"
#include "engine/text/OwnLines.h"
#include "engine/run/PairSubstitution.h"
#include "engine/text/TextFile.h"

#include <optional>

namespace wandlo {
namespace {

// With this many pairs one pass over the text to rule out the absent old
// lines costs less than searching for each of them.
constexpr std::size_t kPairsForFilter = 16;

}  // namespace

LinePairs::LinePairs(std::string_view oldText, std::string_view newText)
    : old_(SplitLines(oldText)), new_(SplitLines(newText))
{
}

// The old lines alone set the number of pairs. With three old lines and two new ones, pair 2 gets
// an empty new line; surplus new lines are ignored.
std::size_t LinePairs::PairCount() { return old_.size(); }

std::string LinePairs::OldLine(std::size_t i) { return i < old_.size() ? old_[i] : std::string(); }

const std::string& LinePairs::NewLine(std::size_t i)
{
    // Static because a reference is returned: a local empty string would be gone before the caller
    // could read it.
    static const std::string none;
    return i < new_.size() ? new_[i] : none;
}

std::string EntryList::Entry(std::size_t i)
{
    CheckListIndex(i, entries_.size());
    return entries_[i];
}

bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const std::function<void(const std::string& path)>& substituteFile)
{
    const std::size_t count = list.Count();
    if (count == 0 || pairs.PairCount() == 0)
        return false;
    total = 0;
    hooks.TotalChanged(total);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string entry = list.Entry(i);
        hooks.EntryStarted(entry);
        const bool cancelled = ExpandEntry(
            entry,
            [&](const std::string& path) {
                // The callback returns nothing, so a stop inside the file shows up through the
                // cancel flag asked next. The flag must therefore still be set when the callback
                // returns.
                substituteFile(path);
                if (!hooks.CancelRequested())
                    return false;
                hooks.ClearCancel();
                return true;
            },
            [&](const std::string& path) { hooks.LinkSkipped(path); }, list.NamedByUser(i));
        if (cancelled)
            return true;
    }
    return false;
}

bool ExpandEntry(const std::string& entry, const std::function<bool(const std::string& path)>& visit,
                 const std::function<void(const std::string& path)>& linkSkipped, bool namedByUser)
{
    // Search results carry bare names, so this prefix is put back before each one. A wildcard in
    // the directory part alone does not make the entry a mask.
    const std::string directory(DirectoryPart(entry));
    const bool mask = HasWildcard(std::string_view(entry).substr(directory.size()));
    const bool linksPassedOver = mask || !namedByUser;
    DirSearch search;
    for (auto result = search.First(entry, faAnyFile); result; result = search.Next()) {
        if (result->name == "." || result->name == "..")
            continue;
        // Tested before the regular-file check, so that a passed-over link is reported whatever it
        // points to.
        if (linksPassedOver && (result->attributes & faSymLink)) {
            if (linkSkipped)
                linkSkipped(directory + result->name);
            continue;
        }
        // Directories, FIFOs, sockets, devices and dangling links are no
        // text files; a FIFO would even hang the run. A temporary file left
        // by a killed run is no target of a mask either.
        if (!result->regularFile || (mask && IsTemporaryName(result->name)))
            continue;
        if (visit(directory + result->name)) {
            search.Close();
            return true;
        }
    }
    search.Close();
    return false;
}

std::optional<std::string> LoadAndSubstitute(const std::string& path, PairSource& pairs, RunHooks& hooks,
                                             std::uint32_t& total, const RunSettings& settings, unsigned earlierPasses,
                                             FileStamp& stamp, bool& stopped)
{
    hooks.FileStarted(path);
    std::optional<std::string> text = settings.keepLineEnds ? LoadOwnLines(path, &stamp) : LoadTextFile(path, &stamp);
    // The earlier passes get neither the hooks nor the total, so their substitutions are not
    // counted again. With "a" to "aa" on a file holding "a", the first visit counts 1; the second
    // starts from "aa" and counts 2.
    if (text && !ApplyEarlierPasses(*text, earlierPasses, pairs, hooks.CaseSensitive(), settings))
        text.reset();
    if (!text) {
        hooks.FileSkipped(path);
        return std::nullopt;
    }
    stopped = SubstituteFileText(path, *text, pairs, hooks, total, *settings.codePage);
    hooks.FileSubstituted(path, *text);
    return text;
}

// Count is read outside the try block: its failure leaves the constructor, while a later one is
// kept in failure_ along with the steps gathered so far.
ExpandedList::ExpandedList(FileList& list) : entries_(list.Count())
{
    try {
        for (std::size_t i = 0; i < entries_; ++i) {
            const std::string entry = list.Entry(i);
            steps_.push_back({Step::Kind::Entry, entry});
            ExpandEntry(
                entry,
                [&](const std::string& path) {
                    steps_.push_back({Step::Kind::File, path});
                    return false;
                },
                [&](const std::string& path) { steps_.push_back({Step::Kind::Link, path}); }, list.NamedByUser(i));
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
}

std::uint64_t ExpandedList::Bytes() const
{
    std::uint64_t bytes = 0;
    for (const Step& step : steps_) {
        if (step.kind != Step::Kind::File)
            continue;
        // Sizes are looked up afresh at each call, and a file that cannot be looked up adds
        // nothing.
        if (const std::optional<FileLook> file = LookUpFile(step.path))
            bytes += file->size;
    }
    return bytes;
}

bool SubstituteFile(const std::string& path, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                    const RunSettings& settings, unsigned earlierPasses)
{
    const std::uint32_t before = total;
    FileStamp stamp;
    bool stopped = false;
    std::optional<std::string> text = LoadAndSubstitute(path, pairs, hooks, total, settings, earlierPasses, stamp,
                                                        stopped);
    if (!text)
        return false;
    if (settings.writeFiles) {
        // Without keepLineEnds the file is saved even when no pair matched. A text cut short by a
        // cancel is saved too.
        if (!settings.keepLineEnds)
            SaveTextFile(path, std::move(*text), &stamp, settings.journal);
        else if (total != before)
            SaveOwnLines(path, *text, &stamp, settings.journal);
    }
    // Reached after the save, so a save that throws leaves the file unreported. A total going from
    // 7 to 10 reports 3.
    hooks.FileFinished(path, total - before);
    return stopped;
}

bool SubstituteText(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                    const CodePage& codePage)
{
    const std::size_t count = pairs.PairCount();
    PairWork work(codePage);
    if (count >= kPairsForFilter)
        work.filter.emplace(text);
    // Each pair works on what the pairs before it left, so their order matters: "a" to "b", then
    // "b" to "c", turns "ab" into "cc" with 1 + 2 substitutions.
    for (std::size_t i = 0; i < count; ++i)
        if (SubstitutePair(text, work, i, pairs, hooks, total))
            return true;
    return false;
}

bool SubstituteTextByPair(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                          const CodePage& codePage, std::vector<std::uint32_t>& perPair, std::size_t& pairAt)
{
    const std::size_t count = pairs.PairCount();
    // Grown but not cleared, so counts add up over several calls with the same vector.
    if (perPair.size() < count)
        perPair.resize(count);
    PairWork work(codePage);
    if (count >= kPairsForFilter)
        work.filter.emplace(text);
    // The caller's variable is the loop counter itself, which is how it holds the right pair on
    // every way out.
    for (pairAt = 0; pairAt < count; ++pairAt) {
        const std::uint32_t before = total;
        bool stopped = false;
        try {
            stopped = SubstitutePair(text, work, pairAt, pairs, hooks, total);
        } catch (const LineEndsJoined&) {
            perPair[pairAt] += total - before;
            throw;
        }
        // Added before the stop is acted on, so a cancelled pair keeps its count: {2, 0} becomes
        // {2, 3} when pair 1 stops after three substitutions.
        perPair[pairAt] += total - before;
        if (stopped)
            return true;
    }
    return false;
}

}  // namespace wandlo
