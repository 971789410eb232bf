// Replays a fuzzer's kept corpus without the fuzzer, as part of the tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    unsigned replayed = 0;
    for (int a = 1; a < argc; ++a) {
        // Looks at the entries directly in the directory, without descending; a directory that
        // cannot be opened throws.
        for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A failed check aborts the whole process, so the line printed at the end can state 0
            // failed as a constant.
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("%u passed, 0 failed\n", replayed);
    // A run that found no input counts as a failure.
    return replayed > 0 ? 0 : 1;
}
