// The entries of a run given on the command line, and the warning for an
// entry that matches no file.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace wandlo::cli {

// Entries from a stream: one a line by the line model of list files, or
// NUL-separated; empty ones are left out.
std::vector<std::string> ReadEntries(std::istream& in, bool nulSeparated);

// The operands as entries, "-" standing for the entries read from `in`.
std::vector<std::string> OperandEntries(const std::vector<std::string>& operands, std::istream& in,
                                        bool nulSeparated);

// The entries of a run and, for each, the index of the entry of the list
// that it stands for: itself, or with -r the entry in whose tree it lies.
// `made[i]` is true for an entry -r made for a subdirectory; `unreadable`
// names the directories of the trees that could not be listed, each
// with why.
struct RunEntries {
    std::vector<std::string> entries;
    std::vector<std::size_t> origins;
    std::vector<bool> made;
    std::vector<std::string> unreadable;
};

// Each entry stands for itself.
RunEntries PlainEntries(std::vector<std::string> listEntries);

// -r: each entry DIR/MASK, followed by SUB/MASK for every subdirectory SUB
// of DIR, depth first, as the add-files dialog collects them; directories
// whose name matches one of the globs `excludes` are neither added nor
// entered.
RunEntries WithSubdirectories(const std::vector<std::string>& listEntries, const std::vector<std::string>& excludes);

// The warning for an entry that reached no file; one that names a
// directory, a FIFO or a device exactly is told apart. `recursive` when
// the entry stood for its subdirectories too.
std::string MatchedNothingText(const std::string& entry, bool recursive = false);

// Names each entry of the list that reached no file through any of the
// run's entries that stand for it: the check of an entry of the list is
// made when the run starts one that stands for another, and by Finish.
class EntryWatch {
public:
    // `origins` as in RunEntries.
    EntryWatch(std::vector<std::size_t> origins, std::function<void(std::size_t origin)> matchedNothing)
        : origins_(std::move(origins)), matchedNothing_(std::move(matchedNothing))
    {
    }
    // The run reached its next entry.
    void EntryStarted();
    // The run reached a file of the entry in work.
    void FileReached() { reached_ = true; }
    // After a run that went through the whole list.
    void Finish();
    // An entry of the list reached no file.
    bool Missed() const { return missed_; }

private:
    void CheckCurrent();

    const std::vector<std::size_t> origins_;
    std::function<void(std::size_t)> matchedNothing_;
    std::size_t started_ = 0;  // the run's entries started so far
    bool reached_ = false;
    bool missed_ = false;
};

}  // namespace wandlo::cli
