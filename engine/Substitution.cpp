#include "engine/Substitution.h"

#include "engine/DirSearch.h"
#include "engine/Failure.h"
#include "engine/FileAccess.h"
#include "engine/GramFilter.h"
#include "engine/LargeBuffer.h"
#include "engine/LineModel.h"
#include "engine/OwnLines.h"
#include "engine/PatternSearch.h"
#include "engine/TextFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace wandlo {
namespace {

constexpr std::size_t kNone = std::string::npos;

void AppendNewLine(std::string& done, PairSource& pairs, std::size_t i)
{
    try {
        done += pairs.NewLine(i);
    } catch (const std::bad_alloc&) {
        throw;  // would delete every match from here on, silently
    } catch (...) {
        // a new line that cannot be fetched or appended counts as empty
    }
}

// With this many pairs one pass over the text to rule out the absent old
// lines costs less than searching for each of them.
constexpr std::size_t kPairsForFilter = 16;

// What the pairs of one text share: the buffer for the next result, which
// holds the buffer of the text a pair replaced, so pairs after the first
// take no fresh pages; and, for many pairs, the filter of what can occur.
struct PairWork {
    std::string spare;
    std::optional<GramFilter> filter;
};

// The pieces that a substitution may have made: the insert with the 3 bytes
// before it, and its seam with the 3 bytes that follow in the old text.
void AddInsert(GramFilter& filter, const std::string& done, std::size_t insertStart, const std::string& text,
               std::size_t rest)
{
    const std::size_t from = insertStart >= 3 ? insertStart - 3 : 0;
    filter.Add(std::string_view(done).substr(from));
    std::string seam = done.substr(done.size() - std::min<std::size_t>(3, done.size() - from));
    seam.append(text, rest, 3);
    filter.Add(seam);
}

// One pair over the text; true when it stopped on a cancel request.
bool SubstitutePair(std::string& text, PairWork& work, std::size_t i, PairSource& pairs, RunHooks& hooks,
                    std::uint32_t& total)
{
    const std::string oldLine = pairs.OldLine(i);
    const bool mayOccur = !work.filter || work.filter->MayHold(oldLine);
    PatternSearch pattern(oldLine);
    const std::size_t length = pattern.Length();
    // Each search looks at the rest of the text as a text of its own.
    auto find = [&](std::size_t from) {
        const bool caseSensitive = hooks.CaseSensitive();
        const std::size_t p = mayOccur ? pattern.Find(std::string_view(text).substr(from), caseSensitive) : kNone;
        return p == kNone ? kNone : from + p;
    };
    std::size_t match = find(0);
    if (match == kNone)
        return false;
    std::string& done = work.spare;
    done.clear();
    // Room for a quarter's growth: pages not written are not taken from the
    // system, and growing the buffer later would hold the old and the new
    // copy of a large file at once.
    ReserveLarge(done, text.size() + text.size() / 4);
    std::size_t rest = 0;
    bool stopped = false;
    while (match != kNone) {
        ++total;
        hooks.TotalChanged(total);
        done.append(text, rest, match - rest);
        rest = match + length;
        const std::size_t insertStart = done.size();
        AppendNewLine(done, pairs, i);
        if (work.filter)
            AddInsert(*work.filter, done, insertStart, text, rest);
        match = find(rest);
        hooks.Pump();
        if (hooks.CancelRequested()) {
            stopped = true;
            break;
        }
    }
    done.append(text, rest, kNone);
    text.swap(done);
    return stopped;
}

}  // namespace

LinePairs::LinePairs(std::string_view oldText, std::string_view newText)
    : old_(SplitLines(oldText)), new_(SplitLines(newText))
{
}

std::size_t LinePairs::PairCount() { return old_.size(); }

std::string LinePairs::OldLine(std::size_t i) { return i < old_.size() ? old_[i] : std::string(); }

const std::string& LinePairs::NewLine(std::size_t i)
{
    static const std::string none;
    return i < new_.size() ? new_[i] : none;
}

std::string EntryList::Entry(std::size_t i)
{
    CheckListIndex(i, entries_.size());
    return entries_[i];
}

bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const RunSettings& settings)
{
    return RunSubstitution(list, pairs, hooks, total,
                           [&](const std::string& path) { SubstituteFile(path, pairs, hooks, total, settings); });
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
                substituteFile(path);
                if (!hooks.CancelRequested())
                    return false;
                hooks.ClearCancel();
                return true;
            },
            [&](const std::string& path) { hooks.LinkSkipped(path); });
        if (cancelled)
            return true;
    }
    return false;
}

bool ExpandEntry(const std::string& entry, const std::function<bool(const std::string& path)>& visit,
                 const std::function<void(const std::string& path)>& linkSkipped)
{
    const std::string directory(DirectoryPart(entry));
    const bool mask = HasWildcard(std::string_view(entry).substr(directory.size()));
    DirSearch search;
    for (auto result = search.First(entry, faAnyFile); result; result = search.Next()) {
        if (result->name == "." || result->name == "..")
            continue;
        if (mask && (result->attributes & faSymLink)) {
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

bool SubstituteFile(const std::string& path, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                    const RunSettings& settings)
{
    hooks.FileStarted(path);
    FileStamp stamp;
    std::optional<std::string> text = settings.keepLineEnds ? LoadOwnLines(path, &stamp) : LoadTextFile(path, &stamp);
    if (!text) {
        hooks.FileSkipped(path);
        return false;
    }
    const std::uint32_t before = total;
    const bool stopped = SubstituteText(*text, pairs, hooks, total);
    hooks.FileSubstituted(path, *text);
    if (settings.writeFiles) {
        if (!settings.keepLineEnds)
            SaveTextFile(path, std::move(*text), &stamp);
        else if (total != before)
            SaveOwnLines(path, *text, &stamp);
    }
    hooks.FileFinished(path, total - before);
    return stopped;
}

bool SubstituteText(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total)
{
    const std::size_t count = pairs.PairCount();
    PairWork work;
    if (count >= kPairsForFilter)
        work.filter.emplace(text);
    for (std::size_t i = 0; i < count; ++i)
        if (SubstitutePair(text, work, i, pairs, hooks, total))
            return true;
    return false;
}

std::size_t FindPattern(std::string_view pattern, std::string_view text, bool caseSensitive)
{
    const std::size_t at = PatternSearch(std::string(pattern)).Find(text, caseSensitive);
    return at == kNone ? 0 : at + 1;
}

}  // namespace wandlo
