#include "cli/Diff.h"

#include "cli/Messages.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <ostream>
#include <vector>

namespace wandlo::cli {
namespace {

constexpr std::size_t kContext = 3;

struct Line {
    std::string_view text;
    std::string_view end;  // CR LF, CR, LF, or nothing for a last line without one
};

// By the line model: a line ends at CR LF, at a CR without LF, or at an LF.
// With `lfOnly`, as patch and git apply read a file: a line ends at LF
// alone, and a CR before it or anywhere else is part of its text.
std::vector<Line> SplitWithEnds(std::string_view bytes, bool lfOnly = false)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t brk = bytes.find_first_of(lfOnly ? "\n" : "\r\n", start);
        if (brk == std::string_view::npos) {
            lines.push_back({bytes.substr(start), {}});
            break;
        }
        const std::size_t endLength = !lfOnly && bytes.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({bytes.substr(start, brk - start), bytes.substr(brk, endLength)});
        start = brk + endLength;
    }
    return lines;
}

// The path as git writes it after a/ and b/: without "." and empty parts
// (as in ./x or x//y, which git apply refuses); an absolute path loses
// only its leading slash.
std::string PatchPath(std::string_view path)
{
    std::string name;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            name.append(name.empty() ? "" : "/").append(part);
        start = slash + 1;
    }
    return name;
}

bool NeedsQuotes(std::string_view name)
{
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return true;
    return false;
}

// A name in C quotes, as git writes one that a line of the diff could not
// hold as it is; patch reads it too.
std::string Quoted(std::string_view name)
{
    static constexpr std::string_view kNamed = "\a\b\t\n\v\f\r", kLetters = "abtnvfr";
    std::string quoted = "\"";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            quoted.append(1, '\\').append(1, c);
        else if (kNamed.find(c) != std::string_view::npos)
            quoted.append(1, '\\').append(1, kLetters[kNamed.find(c)]);
        else if (b < 0x20 || b == 0x7F) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", b);
            quoted += octal;
        } else
            quoted += c;
    }
    return quoted + '"';
}

// A name as a line of the diff shows it: quoted where it must be.
std::string Shown(const std::string& name) { return NeedsQuotes(name) ? Quoted(name) : name; }

class DiffWriter {
public:
    DiffWriter(std::ostream& out, bool colour) : out_(out), colour_(colour) {}

    void Header(const std::string& path)
    {
        // As git diff names files outside a repository: a/ and b/ before
        // the path, so that patch -p1 and git apply find it. A tab after a
        // name with a space ends it for patch, which would stop at the space.
        const std::string name = PatchPath(path);
        const char* end = name.find(' ') != std::string::npos ? "\t\n" : "\n";
        Coloured("\033[1m", "--- " + Shown("a/" + name), end);
        Coloured("\033[1m", "+++ " + Shown("b/" + name), end);
    }

    void HunkHeader(std::size_t start, std::size_t beforeCount, std::size_t afterCount)
    {
        Coloured("\033[36m",
                 "@@ -" + Range(start, beforeCount) + " +" + Range(start, afterCount) + " @@", "\n");
    }

    void Put(char mark, const Line& line)
    {
        const char* colour = mark == '-' ? "\033[31m" : mark == '+' ? "\033[32m" : nullptr;
        // A CR before the LF ends the line for the eye: it stays out of the colour.
        const std::size_t cr = !line.text.empty() && line.text.back() == '\r' ? 1 : 0;
        Coloured(colour, std::string(1, mark) + std::string(line.text.substr(0, line.text.size() - cr)),
                 std::string(cr, '\r') + std::string(line.end));
        if (line.end.empty())
            out_ << "\n\\ No newline at end of file\n";
    }

private:
    static std::string Range(std::size_t start, std::size_t count)
    {
        return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
    }

    void Coloured(const char* colour, const std::string& text, std::string_view end)
    {
        if (colour_ && colour)
            out_ << colour << text << "\033[m" << end;
        else
            out_ << text << end;
    }

    std::ostream& out_;
    const bool colour_;
};

bool LineEndsDiffer(const std::vector<Line>& before, const std::vector<Line>& after)
{
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].end != after[i].end)
            return true;
    return false;
}

// What the run makes of the file where it keeps the file's own line ends:
// the new texts, each with the line end its line has in the file.
std::string WithOwnLineEnds(const std::vector<Line>& before, const std::vector<Line>& after)
{
    std::string kept;
    for (std::size_t i = 0; i < before.size(); ++i)
        kept.append(after[i].text).append(before[i].end);
    return kept;
}

// Hunks around the changed lines with three lines of context; the changed
// lines of a run are shown all removed, then all added. `after` may lack
// the last line of `before`: a last line without a line end that the run
// emptied is no line any more.
void WriteHunks(DiffWriter& writer, const std::vector<Line>& before, const std::vector<Line>& after)
{
    const auto changed = [&](std::size_t i) { return i >= after.size() || before[i].text != after[i].text; };
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (changed(i))
            changes.push_back(i);
    std::size_t k = 0;
    while (k < changes.size()) {
        std::size_t last = k;
        while (last + 1 < changes.size() && changes[last + 1] - changes[last] <= 2 * kContext)
            ++last;
        const std::size_t from = changes[k] >= kContext ? changes[k] - kContext : 0;
        const std::size_t to = std::min(before.size(), changes[last] + kContext + 1);
        writer.HunkHeader(from, to - from, std::min(to, after.size()) - from);
        for (std::size_t i = from; i < to;) {
            if (!changed(i)) {
                writer.Put(' ', before[i]);
                ++i;
                continue;
            }
            std::size_t runEnd = i;
            while (runEnd < to && changed(runEnd))
                ++runEnd;
            for (std::size_t j = i; j < runEnd; ++j)
                writer.Put('-', before[j]);
            for (std::size_t j = i; j < std::min(runEnd, after.size()); ++j)
                writer.Put('+', after[j]);
            i = runEnd;
        }
        k = last + 1;
    }
}

}  // namespace

bool DiffColourWanted(bool onTerminal, const char* noColour) { return onTerminal && !(noColour && *noColour); }

void WriteFileDiff(std::ostream& out, const std::string& path, std::string_view before, std::string_view after,
                   bool colour)
{
    if (before == after)
        return;
    const std::vector<Line> oldLines = SplitWithEnds(before);
    std::vector<Line> newLines = SplitWithEnds(after);
    // A run that keeps the file's own line ends leaves no line for an
    // emptied last line without a line end; it pairs with an empty one.
    if (newLines.size() + 1 == oldLines.size() && oldLines.back().end.empty())
        newLines.push_back({});
    // No pair holds a line break, and the run refuses a file in which a
    // lone CR would meet an LF, so the lines pair up one to one.
    assert(oldLines.size() == newLines.size());
    DiffWriter writer(out, colour);
    // Outside the hunks, where patch and git apply pass over it.
    if (LineEndsDiffer(oldLines, newLines))
        out << Text("Zeilenenden werden CR LF: ") << Shown(path) << '\n';
    // The hunks show the file as patch and git apply read it, in lines
    // split at LF alone. Their lines pair up one to one as well, but for an
    // emptied last line: the run keeps every line end, and no pair holds a
    // CR or an LF.
    const std::string kept = WithOwnLineEnds(oldLines, newLines);
    if (kept == before)
        return;
    writer.Header(path);
    WriteHunks(writer, SplitWithEnds(before, true), SplitWithEnds(kept, true));
}

}  // namespace wandlo::cli
