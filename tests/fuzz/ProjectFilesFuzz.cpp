// Reading list and box files of any content, and writing them back.
#include "engine/text/ProjectFiles.h"
#include "support/PlainRules.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The directory is made once, on the first input, and every later input overwrites the same files
// in it. mkdtemp gives each process a name of its own, so fuzzers running side by side do not
// touch each other's files.
const std::string& Scratch()
{
    static const std::string dir = [] {
        std::string tmpl = "/tmp/wandlo-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace wandlo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = Scratch() + "/in.wdl";
    // The unnamed stream ends with this statement, which closes the file before LoadListFile opens
    // it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // Without a NUL, find gives npos and substr keeps the whole input; "a\0b" is cut to "a".
    const std::string beforeNul = bytes.substr(0, bytes.find('\0'));

    const std::vector<std::string> entries = LoadListFile(file);
    if (entries != test::PlainSplitLines(beforeNul))
        std::abort();
    SaveListFile(Scratch() + "/out.wdl", entries);
    if (LoadListFile(Scratch() + "/out.wdl") != entries)
        std::abort();

    const std::string box = LoadBoxFile(file);
    // Compared line by line, so the box may use other line ends than the input; the round trip
    // below must match byte for byte.
    if (test::PlainSplitLines(box) != test::PlainSplitLines(beforeNul))
        std::abort();
    SaveBoxFile(Scratch() + "/out.wvn", box);
    if (LoadBoxFile(Scratch() + "/out.wvn") != box)
        std::abort();
    return 0;
}
