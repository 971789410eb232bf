// wandlo-run's command line: the options as one table, parsed without
// getopt so that every message is German.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace wandlo::cli {

enum class Action { Run, Help, Version, Recover, ListRuns, Undo };

struct Options {
    Action action = Action::Run;
    bool caseSensitive = false;
    bool dryRun = false;
    bool verbose = false;
    bool diff = false;
    bool keepLineEnds = false;
    bool nulEntries = false;
    bool journal = true;  // false for --no-journal
    bool strict = false;  // an entry that reaches no file makes the run fail
    bool recursive = false;  // each entry also in every subdirectory of its directory
    std::vector<std::string> excludes;  // names of directories -r leaves out
    unsigned undoRun = 0;  // --undo N; 0 for the newest run
    // From -p OLD NEW, in the order given; none for a saved project.
    std::vector<std::pair<std::string, std::string>> pairs;
    // The list file of a saved project, or with -p the files and masks.
    std::vector<std::string> operands;
};

struct OptionSpec {
    char shortName;        // '\0' when it has none
    const char* longName;  // nullptr when it has none
    int arguments;         // how many arguments follow it, or kOptionalArgument
    const char* argumentNames;
    // Takes the option into `options`; what is wrong with its arguments (in
    // the code page, the arguments' bytes as they came), or "".
    std::string (*apply)(Options& options, const std::vector<std::string>& arguments);
};

// One argument that may be left out: given as --name=ARG, or as the next
// argument when that is no option.
constexpr int kOptionalArgument = -1;

const std::vector<OptionSpec>& OptionTable();

// The text of --help, UTF-8.
const char* UsageText();

// Fills `options` from the arguments after the program's name. On a wrong
// call it writes what is wrong to `err` and answers 2; otherwise -1.
int ParseOptions(const std::vector<std::string>& args, Options& options, std::ostream& err);

}  // namespace wandlo::cli
