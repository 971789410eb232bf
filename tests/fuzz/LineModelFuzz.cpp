// The line model against its plain statement.
#include "engine/text/LineModel.h"
#include "support/PlainRules.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace wandlo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const test::Lines lines = test::PlainSplitLines(bytes);
    if (SplitLines(bytes) != lines)
        std::abort();
    std::string joined;
    for (const std::string& line : lines)
        joined += line + "\r\n";
    if (WorkingText(bytes) != joined)
        std::abort();
    // Normalising keeps every line and adds no line end after the last one.
    const std::string normalised = NormaliseLineEnds(bytes);
    if (SplitLines(normalised) != lines || NormaliseLineEnds(normalised) != normalised)
        std::abort();
    return 0;
}
