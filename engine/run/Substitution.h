// The substitution run: expands the file list, substitutes the pairs in each
// file, counts, reports progress and honours cancel. It reads the pairs
// through PairSource, tells its caller what happens through RunHooks, and
// takes how it treats the files as RunSettings, fixed for the whole run.
#pragma once

#include "engine/base/CodePage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

struct FileStamp;
class ReplacementJournal;

class PairSource {
public:
    virtual ~PairSource() = default;
    // Read once per file, before its first pair.
    virtual std::size_t PairCount() = 0;
    // Read once per pair and file, before the pair's first search.
    virtual std::string OldLine(std::size_t i) = 0;
    // Read at every substitution. The empty string for a line that does not
    // exist; a reference, valid until the next call. A failure here counts
    // as an empty new line and never ends the run.
    virtual const std::string& NewLine(std::size_t i) = 0;
};

// What a run asks its caller while it goes on. A failure thrown from either
// ends the run.
class RunQuestions {
public:
    virtual ~RunQuestions() = default;
    // Asked before each search, so a change during the run takes effect at
    // the next search.
    virtual bool CaseSensitive() = 0;
    // Asked after each Pump and after each file. True after a Pump finishes
    // the file in work with the substitutions made so far (the pairs after
    // the one in work are not applied); true after a file ends the run.
    virtual bool CancelRequested() = 0;
    // Asked before the run waits for work of its own threads (a file being
    // written): the moment to call Pump, unless the wait ends sooner.
    // Callers that do not say are pumped every 5 ms.
    virtual std::chrono::steady_clock::time_point NextPump()
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    }
};

// What a run tells its caller, in the order it happens. A failure thrown
// from any of them ends the run.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    // When the run reaches an entry of the list, before its first file.
    virtual void EntryStarted(const std::string& /*entry*/) {}
    // Before a file is opened; the path is the one the run built.
    virtual void FileStarted(const std::string& path) = 0;
    // With 0 when the run starts, then after each substitution with the new
    // total of the run.
    virtual void TotalChanged(std::uint32_t total) = 0;
    // After each substitution, and while the run waits for work of its own
    // threads (see NextPump): the moment to let the caller's own events
    // through.
    virtual void Pump() = 0;
    // Only when the check after a file found the cancel flag set, just
    // before the run ends on it: the run has reacted to the request.
    virtual void ClearCancel() = 0;
    // Instead of FileFinished, for a file holding a NUL byte: it was left
    // exactly as it was.
    virtual void FileSkipped(const std::string& /*path*/) {}
    // A symbolic link that a wildcard mask met was passed over: it is
    // neither read nor written nor counted, whatever it points to.
    virtual void LinkSkipped(const std::string& /*path*/) {}
    // After the pairs went over a file and before it is written: the text
    // it is to hold, also in a dry run, where it is not written; empty for
    // a file written in pieces (see RunSettings::wantsSubstitutedText).
    virtual void FileSubstituted(const std::string& /*path*/, const std::string& /*text*/) {}
    // After the file was written (or would have been, in a dry run);
    // `substitutions` were made in it.
    virtual void FileFinished(const std::string& /*path*/, std::uint32_t /*substitutions*/) {}
};

// The caller of a run: what the run asks and what it tells.
class RunHooks : public RunQuestions, public RunEvents {};

// The hooks of a pass nobody sees: it neither counts nor lets events
// through nor stops, and asks only for the case flag it was given.
class UnseenPass : public RunHooks {
public:
    explicit UnseenPass(bool caseSensitive) : caseSensitive_(caseSensitive) {}
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}

private:
    const bool caseSensitive_;
};

// How a run treats the files, fixed for the whole run.
struct RunSettings {
    // False for a dry run: everything is counted, nothing is written; a
    // file reached again is counted as the run that writes would count it.
    bool writeFiles = true;
    // Each file keeps its own line ends and its final line end or its
    // absence, and a file in which no pair matched is not written at all.
    // The matches and totals stay the same. Needs pairs whose lines hold no
    // CR or LF, as box lines never do.
    bool keepLineEnds = false;
    // The code page the searches lower by when they ignore case: the one in
    // force when the settings are made, so that no worker looks it up.
    const CodePage* codePage = &ActiveCodePage();
    // Keeps the original of every file the run replaces; none for a run
    // without a journal.
    ReplacementJournal* journal = nullptr;
    // False when the caller's FileSubstituted needs no text: a large file
    // can then be written as its pieces are substituted (see WorthPieces),
    // and its text is not held whole (FileSubstituted gets it empty). Only
    // the runs that commit in order read it (see OrderedCommitter.h).
    bool wantsSubstitutedText = true;
    // The directories of the runs the journal pruned for this one, removed
    // beside the run as a job of its workers, and wholly before it ends.
    // Only the runs that commit in order read it.
    std::vector<std::string> prunedRuns;
};

class FileList {
public:
    virtual ~FileList() = default;
    // Read once per run, when it starts.
    virtual std::size_t Count() = 0;
    // Read when the entry's search starts. Fails with the list-index
    // message when i no longer exists.
    virtual std::string Entry(std::size_t i) = 0;
    // False for an entry the program made and the user never named (one
    // for a subdirectory with -r): a link it names exactly is passed over
    // as one a mask meets.
    virtual bool NamedByUser(std::size_t /*i*/) { return true; }
};

// Pairs from two box texts by the pair-list rule: one pair per line of the
// old text, a last empty line not counted; a missing new line is empty.
class LinePairs : public PairSource {
public:
    LinePairs(std::string_view oldText, std::string_view newText);
    std::size_t PairCount() override;
    std::string OldLine(std::size_t i) override;
    const std::string& NewLine(std::size_t i) override;

private:
    std::vector<std::string> old_, new_;
};

class EntryList : public FileList {
public:
    // `made[i]` is true for an entry the user did not name.
    explicit EntryList(std::vector<std::string> entries, std::vector<bool> made = {})
        : entries_(std::move(entries)), made_(std::move(made))
    {
    }
    std::size_t Count() override { return entries_.size(); }
    std::string Entry(std::size_t i) override;
    bool NamedByUser(std::size_t i) override { return i >= made_.size() || !made_[i]; }

private:
    std::vector<std::string> entries_;
    std::vector<bool> made_;
};

// The run over the list with the caller's own step for one file (the
// window's Ersetzen), which must do what SubstituteFile does with these
// pairs. True when the run ended on a cancel request. With no entries or no
// pairs nothing happens: no hook is called, no file read or written, and
// the total is left as it is.
bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const std::function<void(const std::string& path)>& substituteFile);

// Calls `visit` with the path of every regular file the entry names or
// matches, in name order; true when `visit` answered to stop. A symbolic
// link is followed only when the entry names it exactly and `namedByUser`;
// one that a mask meets, or that an entry the program made names, goes to
// `linkSkipped` instead, so a tree's links never make the run write outside
// the tree or reach a file twice.
bool ExpandEntry(const std::string& entry, const std::function<bool(const std::string& path)>& visit,
                 const std::function<void(const std::string& path)>& linkSkipped = {}, bool namedByUser = true);

// A fixed list expanded once, as a run meets it: each entry, the links
// passed over and the files, in order, as ExpandEntry finds them now; where
// the list fails, the failure, and nothing after it.
class ExpandedList {
public:
    struct Step {
        enum class Kind { Entry, Link, File };
        Kind kind;
        std::string path;  // the entry, the link or the file
    };
    explicit ExpandedList(FileList& list);
    std::size_t EntryCount() const { return entries_; }
    const std::vector<Step>& Steps() const { return steps_; }
    // After the steps; none when the whole list was expanded.
    std::exception_ptr Failure() const { return failure_; }
    // The bytes of the files as they are now, each counted at every visit.
    std::uint64_t Bytes() const;

private:
    std::size_t entries_ = 0;
    std::vector<Step> steps_;
    std::exception_ptr failure_;
};

// One file: loads it, applies the pairs and writes it back as the settings
// say; true when it stopped on a cancel request. `earlierPasses`, in a dry
// run, is how often the run reached the file before (see EarlierPasses.h).
bool SubstituteFile(const std::string& path, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                    const RunSettings& settings = {}, unsigned earlierPasses = 0);

// SubstituteFile up to the write: FileStarted, the load, the pairs and
// FileSubstituted. The text the file is to hold, with `stamp` what the
// file was when it was loaded and `stopped` true when it stopped on a
// cancel request; nothing, after FileSkipped, for a file holding a NUL
// byte. FileFinished is the caller's.
std::optional<std::string> LoadAndSubstitute(const std::string& path, PairSource& pairs, RunHooks& hooks,
                                             std::uint32_t& total, const RunSettings& settings, unsigned earlierPasses,
                                             FileStamp& stamp, bool& stopped);

// Applies the pairs to the working text in place; true when it stopped on a
// cancel request (the text then holds the substitutions made so far).
// Ignoring case, the searches lower as `codePage` does.
bool SubstituteText(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                    const CodePage& codePage = ActiveCodePage());

// SubstituteText that also adds each pair's substitutions to its entry in
// `perPair` (grown to one entry a pair) and leaves in `pairAt` the pair it
// was at when it stopped or a LineEndsJoined was thrown (the pair count
// when it finished).
bool SubstituteTextByPair(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                          const CodePage& codePage, std::vector<std::uint32_t>& perPair, std::size_t& pairAt);

}  // namespace wandlo
