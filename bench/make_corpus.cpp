// Writes the benchmark corpus: 1,000 text files of about 100 KB with CR LF
// line ends, words drawn by a fixed generator so every run gets the same
// bytes, and one file with ten million short matches. With --large, instead:
// one file of 1 GB and a tree of 100,000 small files in 100 directories.
// With --small every size is a tenth or less, for a quick check of the bench.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kWords = {
    "alpha", "beta", "Gamma", "delta", "EPSILON", "zeta", "eta", "theta", "iota", "kappa",
    "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon",
    "phi", "chi", "psi", "omega", "Datei", "Zeile", "Wandlo", "ersetzen", "suchen", "finden",
    "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "GAMMA", "gamma",
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do"};

std::uint64_t state = 0x2545F4914F6CDD1DULL;
std::uint32_t Next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
}

std::string Line()
{
    std::string line;
    const std::size_t target = 60 + Next() % 40;
    while (line.size() < target) {
        if (!line.empty())
            line += ' ';
        line += kWords[Next() % kWords.size()];
    }
    return line + "\r\n";
}

}  // namespace

void WriteLarge(const std::filesystem::path& root, bool small)
{
    std::filesystem::create_directories(root / "huge");
    {
        std::ofstream huge(root / "huge" / "huge.txt", std::ios::binary);
        std::string block;
        while (block.size() < (1 << 20))
            block += Line();
        const std::size_t size = small ? std::size_t(64) << 20 : std::size_t(1) << 30;
        for (std::size_t written = 0; written < size; written += block.size())
            huge << block;
    }
    for (int d = 0; d < (small ? 10 : 100); ++d) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "d%03d", d);
        std::filesystem::create_directories(root / "tree" / sub);
        for (int f = 0; f < (small ? 100 : 1000); ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.txt", f);
            std::ofstream(root / "tree" / sub / name, std::ios::binary) << Line() << Line();
        }
    }
}

int main(int argc, char** argv)
{
    bool large = false, small = false, wrong = argc < 2;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        large = large || flag == "--large";
        small = small || flag == "--small";
        wrong = wrong || (flag != "--large" && flag != "--small");
    }
    if (wrong) {
        std::fprintf(stderr, "usage: make_corpus DIR [--large] [--small]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    if (large) {
        WriteLarge(root, small);
        return 0;
    }
    std::filesystem::create_directories(root / "files");
    std::filesystem::create_directories(root / "matches");
    for (int f = 0; f < (small ? 100 : 1000); ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.txt", f);
        std::string text;
        while (text.size() < 100 * 1000)
            text += Line();
        std::ofstream(root / "files" / name, std::ios::binary) << text;
    }
    std::string many;
    many.reserve(31 * 1000 * 1000);
    for (int line = 0; line < (small ? 50000 : 500000); ++line) {
        for (int k = 0; k < 20; ++k)
            many += "ab ";
        many += "\r\n";
    }
    std::ofstream(root / "matches" / "matches.txt", std::ios::binary) << many;
    return 0;
}
