#include "cli/Entries.h"

#include "cli/Messages.h"
#include "engine/DirSearch.h"
#include "engine/LineModel.h"

#include <istream>
#include <iterator>
#include <sys/stat.h>

namespace wandlo::cli {

std::vector<std::string> ReadEntries(std::istream& in, bool nulSeparated)
{
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> entries;
    if (!nulSeparated) {
        for (std::string& line : SplitLines(bytes))
            if (!line.empty())
                entries.push_back(std::move(line));
        return entries;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > start)
            entries.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> OperandEntries(const std::vector<std::string>& operands, std::istream& in,
                                        bool nulSeparated)
{
    std::vector<std::string> entries;
    for (const std::string& operand : operands) {
        if (operand != "-") {
            entries.push_back(operand);
            continue;
        }
        for (std::string& entry : ReadEntries(in, nulSeparated))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::string MatchedNothingText(const std::string& entry)
{
    struct stat info {};
    if (!HasWildcard(std::string_view(entry).substr(DirectoryPart(entry).size())) &&
        ::stat(entry.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Text("Eintrag ") + entry + Text(" ist keine gewöhnliche Datei");
    return Text("Eintrag ") + entry + Text(" trifft keine Datei");
}

void EntryWatch::EntryStarted(const std::string& entry)
{
    CheckCurrent();
    current_ = entry;
    watching_ = true;
    reached_ = false;
}

void EntryWatch::Finish() { CheckCurrent(); }

void EntryWatch::CheckCurrent()
{
    if (watching_ && !reached_)
        matchedNothing_(current_);
    watching_ = false;
}

}  // namespace wandlo::cli
