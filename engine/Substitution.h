// The substitution run: expands the file list, substitutes the pairs in each
// file, counts, reports progress and honours cancel. It talks to its caller
// only through the interfaces below, at fixed moments:
//   PairCount once per file, OldLine once per pair, NewLine once per
//   substitution; CaseSensitive before each search; FileStarted before a
//   file is opened; TotalChanged at the start of the run and after each
//   increment; Pump after each substitution and at no other time;
//   CancelRequested after each Pump and after each file; ClearCancel only
//   when the check after a file finds the flag set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

class PairSource {
public:
    virtual ~PairSource() = default;
    virtual std::size_t PairCount() = 0;
    virtual std::string OldLine(std::size_t i) = 0;
    // The empty string for a line that does not exist. Asked at every
    // substitution, so it hands out a reference, valid until the next call.
    virtual const std::string& NewLine(std::size_t i) = 0;
};

class RunHooks {
public:
    virtual ~RunHooks() = default;
    virtual bool CaseSensitive() = 0;
    virtual void FileStarted(const std::string& path) = 0;
    virtual void TotalChanged(std::uint32_t total) = 0;
    virtual void Pump() = 0;
    virtual bool CancelRequested() = 0;
    virtual void ClearCancel() = 0;

    // A file holding a NUL byte was left exactly as it was.
    virtual void FileSkipped(const std::string& /*path*/) {}
    // A symbolic link that a wildcard mask met was passed over: it is
    // neither read nor written nor counted, whatever it points to.
    virtual void LinkSkipped(const std::string& /*path*/) {}
    // A file was done; `substitutions` were made in it.
    virtual void FileFinished(const std::string& /*path*/, std::uint32_t /*substitutions*/) {}
    // False for a dry run: everything is counted, nothing is written.
    virtual bool WritesFiles() { return true; }
};

class FileList {
public:
    virtual ~FileList() = default;
    virtual std::size_t Count() = 0;
    // Fails with the list-index message when i no longer exists.
    virtual std::string Entry(std::size_t i) = 0;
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
    explicit EntryList(std::vector<std::string> entries) : entries_(std::move(entries)) {}
    std::size_t Count() override { return entries_.size(); }
    std::string Entry(std::size_t i) override;

private:
    std::vector<std::string> entries_;
};

// True when the run ended on a cancel request. With no entries or no pairs
// nothing happens: no hook is called, no file read or written, and the
// total is left as it is.
bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total);
// The same with the caller's own step for one file (the window's Ersetzen),
// which must do what SubstituteFile does with these pairs.
bool RunSubstitution(FileList& list, PairSource& pairs, RunHooks& hooks, std::uint32_t& total,
                     const std::function<void(const std::string& path)>& substituteFile);

// Calls `visit` with the path of every regular file the entry names or
// matches, in name order; true when `visit` answered to stop. A symbolic
// link is followed only when the entry names it exactly; one that a mask
// meets goes to `linkSkipped` instead, so a tree's links never make the run
// write outside the tree or reach a file twice.
bool ExpandEntry(const std::string& entry, const std::function<bool(const std::string& path)>& visit,
                 const std::function<void(const std::string& path)>& linkSkipped = {});

bool SubstituteFile(const std::string& path, PairSource& pairs, RunHooks& hooks, std::uint32_t& total);

// Applies the pairs to the working text in place; true when it stopped on a
// cancel request (the text then holds the substitutions made so far).
bool SubstituteText(std::string& text, PairSource& pairs, RunHooks& hooks, std::uint32_t& total);

// 1-based position of the first match, 0 for none; without the case flag
// letter case is ignored as the active code page lowers it.
std::size_t FindPattern(std::string_view pattern, std::string_view text, bool caseSensitive);

}  // namespace wandlo
