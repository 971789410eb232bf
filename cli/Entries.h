// The entries of a run given on the command line, and the warning for an
// entry that matches no file.
#pragma once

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

// The warning for an entry that reached no file; one that names a
// directory, a FIFO or a device exactly is told apart.
std::string MatchedNothingText(const std::string& entry);

// Names each entry that reached no file: the check of an entry is made
// when the next one starts, and by Finish.
class EntryWatch {
public:
    explicit EntryWatch(std::function<void(const std::string& entry)> matchedNothing)
        : matchedNothing_(std::move(matchedNothing))
    {
    }
    // The run reached the entry.
    void EntryStarted(const std::string& entry);
    // The run reached a file of the entry in work.
    void FileReached() { reached_ = true; }
    // After a run that went through the whole list.
    void Finish();

private:
    void CheckCurrent();

    std::function<void(const std::string&)> matchedNothing_;
    std::string current_;
    bool watching_ = false;
    bool reached_ = false;
};

}  // namespace wandlo::cli
