/*
 * Puts a plain and an engine substitution side by side so that callers can compare text and total.
 * The plain path searches, cuts and appends on its own, while the engine path hands the same lines
 * and case modes to SubstituteText through two small adapters. Only the plain path is given a code
 * page, so callers make the same page active before they compare. Both add to the total they are
 * handed, so it has to start at the same value.
 */
#include "support/PlainRules.h"

#include "engine/run/Substitution.h"

#include <cstring>

namespace wandlo::test {
namespace {

// Passes the case question on to the caller's function, never cancels and ignores every notice.
class QuietHooks : public RunHooks {
public:
    explicit QuietHooks(const CaseModes& caseSensitive) : caseSensitive_(caseSensitive) {}
    bool CaseSensitive() override { return caseSensitive_(); }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}

private:
    // A reference: the function must outlive the hooks. A temporary from Always does, as it lives
    // until the call that received it has returned.
    const CaseModes& caseSensitive_;
};

class VectorPairs : public PairSource {
public:
    VectorPairs(const Lines& o, const Lines& n) : o_(o), n_(n) {}
    std::size_t PairCount() override { return o_.size(); }
    std::string OldLine(std::size_t i) override { return o_[i]; }
    const std::string& NewLine(std::size_t i) override { return i < n_.size() ? n_[i] : none_; }

private:
    const Lines& o_;
    const Lines& n_;
    // NewLine returns a reference, so an old line without a partner needs an empty string that
    // outlives the call.
    const std::string none_;
};

CaseModes Always(bool caseSensitive)
{
    return [caseSensitive] { return caseSensitive; };
}

}  // namespace

std::size_t PosExact(std::string_view SubStr, std::string_view S)
{
    // find would report an empty pattern at offset 0, which would count as a match at position 1
    // and keep PlainSubstitute looping forever.
    if (SubStr.empty() || S.empty() || SubStr.size() > S.size())
        return 0;
    const std::size_t hit = S.find(SubStr);
    return hit == std::string_view::npos ? 0 : hit + 1;
}

std::size_t PosIgnoreCase(std::string_view SubStr, std::string_view S, const CodePage& cp)
{
    std::string lowSub(SubStr);
    std::string lowS(S);
    cp.ToLower(lowSub.data(), lowSub.size());
    cp.ToLower(lowS.data(), lowS.size());
    return PosExact(lowSub, lowS);
}

std::string PlainSubstitute(std::string text, const Lines& oldLines, const Lines& newLines, bool caseSensitive,
                            const CodePage& cp, std::uint32_t& total)
{
    return PlainSubstitute(std::move(text), oldLines, newLines, Always(caseSensitive), cp, total);
}

std::string PlainSubstitute(std::string text, const Lines& oldLines, const Lines& newLines,
                            const CaseModes& caseSensitive, const CodePage& cp, std::uint32_t& total)
{
    // The mode is asked for anew at each search, including the last one that finds nothing: two
    // matches of a pattern mean three questions.
    auto find = [&](const std::string& pattern, const std::string& rest) {
        return caseSensitive() ? PosExact(pattern, rest) : PosIgnoreCase(pattern, rest, cp);
    };
    // Each pair works on the result of the pairs before it, so their order matters.
    for (std::size_t i = 0; i < oldLines.size(); ++i) {
        const std::string& pattern = oldLines[i];
        std::string done, rest = text;
        std::size_t p = find(pattern, rest);
        // The replacement goes to done and is not searched again for the same pattern. With "a" to
        // "aa", "xaab" gives done "xaa" and rest "ab", then "xaaaa" and "b", and ends as "xaaaab"
        // with 2 added to the total.
        while (p > 0) {
            ++total;
            done += rest.substr(0, p - 1);
            rest.erase(0, p - 1 + pattern.size());
            done += i < newLines.size() ? newLines[i] : "";
            p = find(pattern, rest);
        }
        text = done + rest;
    }
    return text;
}

std::string EngineSubstitute(std::string text, const Lines& oldLines, const Lines& newLines, bool caseSensitive,
                             std::uint32_t& total)
{
    return EngineSubstitute(std::move(text), oldLines, newLines, Always(caseSensitive), total);
}

std::string EngineSubstitute(std::string text, const Lines& oldLines, const Lines& newLines,
                             const CaseModes& caseSensitive, std::uint32_t& total)
{
    VectorPairs pairs(oldLines, newLines);
    QuietHooks hooks(caseSensitive);
    // Changes the local copy in place, so the caller's text stays as it was.
    SubstituteText(text, pairs, hooks, total);
    return text;
}

Lines PlainSplitLines(const std::string& bytes)
{
    Lines lines;
    std::string line;
    bool open = false;  // a line has begun that no line end has closed yet
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            lines.push_back(line);
            line.clear();
            open = false;
            // Steps over the LF of a CR LF so that it does not end a second, empty line:
            // "a\r\n\nb" gives "a", "" and "b".
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            line += bytes[i];
            open = true;
        }
    }
    // Keeps a last line without a line end. "a\n" gives one line, "\n" one empty line, and empty
    // input none.
    if (open)
        lines.push_back(line);
    return lines;
}

}  // namespace wandlo::test
