// The program's rules written out plainly, as the run and the line model
// state them, to hold the fast code against: in the tests and the fuzzers.
#pragma once

#include "engine/base/CodePage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wandlo::test {

using Lines = std::vector<std::string>;
// The case mode asked for before each search, as the run asks its hooks:
// the same calls give the same answers on both sides.
using CaseModes = std::function<bool()>;

// Search, cut, append, then search the rest again from its start, lowering
// it afresh each time.
std::string PlainSubstitute(std::string text, const Lines& oldLines, const Lines& newLines, bool caseSensitive,
                            const CodePage& cp, std::uint32_t& total);
std::string PlainSubstitute(std::string text, const Lines& oldLines, const Lines& newLines,
                            const CaseModes& caseSensitive, const CodePage& cp, std::uint32_t& total);

// SubstituteText with fixed pairs and quiet hooks.
std::string EngineSubstitute(std::string text, const Lines& oldLines, const Lines& newLines, bool caseSensitive,
                             std::uint32_t& total);
std::string EngineSubstitute(std::string text, const Lines& oldLines, const Lines& newLines,
                             const CaseModes& caseSensitive, std::uint32_t& total);

// One byte at a time: CR LF, a CR alone or an LF alone end a line.
Lines PlainSplitLines(const std::string& bytes);

}  // namespace wandlo::test
