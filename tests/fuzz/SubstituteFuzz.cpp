// SubstituteText against the plain rules. The input is cut at its first
// bytes 0x00: the first byte picks the code page and case flag, then come
// the text and pairs of old and new lines, separated by 0x01.
#include "engine/base/CodePage.h"
#include "support/PlainRules.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace wandlo;
    if (size == 0)
        return 0;
    const CodePageId id = data[0] & 1 ? CodePageId::Windows1252 : CodePageId::Utf8;
    const bool caseSensitive = data[0] & 2;
    std::vector<std::string> parts(1);
    for (std::size_t i = 1; i < size && parts.size() < 41; ++i) {
        if (data[i] == 1)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    test::Lines oldLines, newLines;
    for (std::size_t k = 1; k + 1 < parts.size(); k += 2) {
        std::string pattern = parts[k];
        for (char& c : pattern)
            if (c == '\r' || c == '\n')
                c = ' ';  // box lines hold no line break
        oldLines.push_back(pattern);
        newLines.push_back(parts[k + 1]);
    }
    // Pairs can grow a text without bound (a to aaaa, then again); the plain
    // rules copy the rest at every match, so keep the results small.
    std::size_t bound = parts[0].size();
    for (std::size_t k = 0; k < oldLines.size(); ++k)
        bound += oldLines[k].empty() ? 0 : bound / oldLines[k].size() * newLines[k].size();
    if (bound > 1 << 16)
        return 0;
    SetActiveCodePage(id);
    std::uint32_t expectedTotal = 0, total = 0;
    const std::string expected =
        test::PlainSubstitute(parts[0], oldLines, newLines, caseSensitive, CodePageFor(id), expectedTotal);
    if (test::EngineSubstitute(parts[0], oldLines, newLines, caseSensitive, total) != expected ||
        total != expectedTotal)
        std::abort();
    return 0;
}
