// The program's rules written out plainly, as the run and the line model
// state them, to hold the fast code against: in the tests and the fuzzers.
#pragma once

#include "engine/base/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo::test {

using Lines = std::vector<std::string>;
// The case mode asked for before each search, as the run asks its hooks:
// the same calls give the same answers on both sides.
using CaseModes = std::function<bool()>;

// 1-based position of the first occurrence of SubStr in S, compared byte
// for byte; 0 when there is none or SubStr is empty.
std::size_t PosExact(std::string_view SubStr, std::string_view S);

// The same search on lowered copies of both, lowered whole by `cp`; the
// position holds for S itself since lowering keeps every byte in place.
std::size_t PosIgnoreCase(std::string_view SubStr, std::string_view S, const CodePage& cp);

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
