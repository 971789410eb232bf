#include "engine/Substitution.h"

#include "engine/CodePage.h"
#include "engine/DirSearch.h"
#include "engine/Failure.h"
#include "engine/LineModel.h"
#include "engine/TextFile.h"

#include <cstring>

namespace wandlo {
namespace {

constexpr std::size_t kNone = std::string::npos;

std::size_t FindFrom(const std::string& haystack, std::size_t from, const std::string& needle)
{
    const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) : kNone;
}

// The searches of one pair over one text. The text does not change while
// the pair runs (its result is built elsewhere), so the case-insensitive
// search lowers it once and then searches onward from each match. That
// finds what lowering the rest afresh before every search would find:
// lowering keeps every byte in its place, and a rest begins where a match
// ended, so it can differ only in the bytes at its start that continue a
// character begun before it, which the rest alone leaves unchanged.
class PairScan {
public:
    PairScan(const std::string& text, std::string pattern)
        : text_(text), pattern_(std::move(pattern)), codePage_(ActiveCodePage())
    {
    }

    std::size_t Find(std::size_t from, bool caseSensitive)
    {
        if (pattern_.empty() || from >= text_.size() || pattern_.size() > text_.size() - from)
            return kNone;
        if (caseSensitive)
            return FindFrom(text_, from, pattern_);
        LowerRest(from);
        return FindFrom(lowText_, from, lowPattern_);
    }

private:
    void LowerRest(std::size_t from)
    {
        if (!lowered_) {
            lowPattern_ = pattern_;
            codePage_.ToLower(lowPattern_.data(), lowPattern_.size());
            lowText_ = text_;
            codePage_.ToLower(lowText_.data() + from, lowText_.size() - from);
            lowered_ = true;
            return;
        }
        const std::size_t tail = codePage_.ContinuationLength(std::string_view(text_).substr(from));
        lowText_.replace(from, tail, text_, from, tail);
    }

    const std::string& text_;
    const std::string pattern_;
    const CodePage& codePage_;
    std::string lowPattern_;
    std::string lowText_;
    bool lowered_ = false;
};

void AppendNewLine(std::string& done, PairSource& pairs, std::size_t i)
{
    try {
        done += pairs.NewLine(i);
    } catch (...) {
        // a new line that cannot be fetched or appended counts as empty
    }
}

// One pair over the text; true when it stopped on a cancel request.
bool SubstitutePair(std::string& text, std::size_t i, PairSource& pairs, RunHooks& hooks, std::uint32_t& total)
{
    const std::string pattern = pairs.OldLine(i);
    const std::size_t length = pattern.size();
    PairScan scan(text, pattern);
    std::size_t match = scan.Find(0, hooks.CaseSensitive());
    if (match == kNone)
        return false;
    std::string done;
    // Room for a quarter's growth: pages not written are not taken from the
    // system, and growing the buffer later would hold the old and the new
    // copy of a large file at once.
    done.reserve(text.size() + text.size() / 4);
    std::size_t rest = 0;
    bool stopped = false;
    while (match != kNone) {
        ++total;
        hooks.TotalChanged(total);
        done.append(text, rest, match - rest);
        rest = match + length;
        AppendNewLine(done, pairs, i);
        match = scan.Find(rest, hooks.CaseSensitive());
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

bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total)
{
    return RunSubstitution(list, pairs, hooks, total,
                           [&](const std::string& path) { SubstituteFile(path, pairs, hooks, total); });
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
        const bool cancelled = ExpandEntry(
            list.Entry(i),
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
        // text files; a FIFO would even hang the run.
        if (!result->regularFile)
            continue;
        if (visit(directory + result->name)) {
            search.Close();
            return true;
        }
    }
    search.Close();
    return false;
}

bool SubstituteFile(const std::string& path, PairSource& pairs, RunHooks& hooks, std::uint32_t& total)
{
    hooks.FileStarted(path);
    std::optional<std::string> text = LoadTextFile(path);
    if (!text) {
        hooks.FileSkipped(path);
        return false;
    }
    const std::uint32_t before = total;
    const bool stopped = SubstituteText(*text, pairs, hooks, total);
    if (hooks.WritesFiles())
        SaveTextFile(path, std::move(*text));
    hooks.FileFinished(path, total - before);
    return stopped;
}

bool SubstituteText(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total)
{
    const std::size_t count = pairs.PairCount();
    for (std::size_t i = 0; i < count; ++i)
        if (SubstitutePair(text, i, pairs, hooks, total))
            return true;
    return false;
}

std::size_t FindPattern(std::string_view pattern, std::string_view text, bool caseSensitive)
{
    return caseSensitive ? PosExact(pattern, text) : PosIgnoreCase(pattern, text, ActiveCodePage());
}

}  // namespace wandlo
