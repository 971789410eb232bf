// The entries of a run given on the command line, and the warning for an
// entry that matches no file.
#pragma once

#include "engine/Substitution.h"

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

// Hands out the entries and names each one that reached no file: the check
// of an entry is made when the next one is asked for, and by Finish.
class WatchedEntries : public FileList {
public:
    WatchedEntries(std::vector<std::string> entries, std::function<void(const std::string& entry)> matchedNothing)
        : list_(std::move(entries)), matchedNothing_(std::move(matchedNothing))
    {
    }
    std::size_t Count() override { return list_.Count(); }
    std::string Entry(std::size_t i) override;
    // The run reached a file of the entry in work.
    void FileReached() { reached_ = true; }
    // After a run that went through the whole list.
    void Finish();

private:
    void CheckCurrent();

    EntryList list_;
    std::function<void(const std::string&)> matchedNothing_;
    std::string current_;
    bool watching_ = false;
    bool reached_ = false;
};

}  // namespace wandlo::cli
