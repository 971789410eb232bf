// The engine alone, in memory: the line model and the substitution over a
// generated text of 100 MB, best of three, in GB/s of input by the wall
// clock, with the CPU time beside it. No files, so these rows show what one
// core does with the bytes.
#include "engine/base/CodePage.h"
#include "engine/text/LineModel.h"
#include "engine/run/Substitution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace wandlo;

const char* const kWords[] = {"alpha", "beta", "Gamma", "delta", "EPSILON", "zeta", "eta", "theta", "iota",
                              "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau",
                              "upsilon", "phi", "chi", "psi", "omega", "Datei", "Zeile", "Wandlo", "ersetzen",
                              "suchen", "finden", "the", "quick", "brown", "fox", "jumps", "over", "lazy",
                              "dog", "GAMMA", "gamma", "lorem", "ipsum", "dolor", "sit", "amet"};

// Greek words in UTF-8, in both cases: patterns without an ASCII byte.
const char* const kGreekWords[] = {"\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1", "\xCE\xB2\xCE\xAE\xCF\x84\xCE\xB1",
                                   "\xCE\x93\xCE\xAC\xCE\xBC\xCE\xBC\xCE\xB1", "\xCE\xB4\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1",
                                   "\xCE\x98\xCE\x97\xCE\xA4\xCE\x91", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82"};

std::string Text(std::size_t size, const char* lineEnd, const char* const* words = kWords,
                 std::size_t count = std::size(kWords))
{
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::string text;
    text.reserve(size + 128);
    std::size_t lineStart = 0;
    while (text.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        if (text.size() > lineStart)
            text += ' ';
        text += words[(state >> 11) % count];
        if (text.size() - lineStart > 60 + (state >> 40) % 40) {
            text += lineEnd;
            lineStart = text.size();
        }
    }
    return text;
}

// Hooks that cost what the headless run's and the window's cost when no
// event is due: the case flag and the cancel flag are read from memory (the
// cancel flag as a signal handler would set it), the total is stored and
// every 4096th change would be shown, and the pump looks at the flag of
// its ticker as the window's does.
class BenchHooks : public RunHooks {
public:
    explicit BenchHooks(bool caseSensitive) : caseSensitive_(caseSensitive) {}
    bool CaseSensitive() override { return caseSensitive_; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t total) override
    {
        total_ = total;
        if ((++ticks_ & 0xFFF) == 0)
            shown_ = total_;
    }
    void Pump() override
    {
        if (due_.load(std::memory_order_relaxed))
            due_.store(false, std::memory_order_relaxed);
    }
    bool CancelRequested() override { return cancel_ != 0; }
    void ClearCancel() override { cancel_ = 0; }

private:
    bool caseSensitive_;
    std::uint32_t total_ = 0, shown_ = 0, ticks_ = 0;
    std::atomic<bool> due_{false};
    volatile std::sig_atomic_t cancel_ = 0;
};

// Rows whose label holds this text (the first argument), all without one.
std::string gOnly;
bool Wanted(const char* label) { return std::string(label).find(gOnly) != std::string::npos; }

// The process's CPU time (user and system), which other work on the
// machine disturbs less than the wall clock.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 1e9, cpu = 1e9;
};

// Best of three, in seconds of each clock; `prepare` runs outside them.
Timing Best(const std::function<void()>& prepare, const std::function<void()>& work)
{
    Timing best;
    for (int run = 0; run < 3; ++run) {
        prepare();
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.cpu = std::min(best.cpu, CpuSeconds() - cpu);
    }
    return best;
}

void Row(const char* label, std::size_t bytes, Timing t)
{
    std::printf("%-60s %8.3f s %8.3f s CPU %8.2f GB/s\n", label, t.wall, t.cpu,
                static_cast<double>(bytes) / t.wall / 1e9);
}

void SubstitutionRow(const char* label, const std::string& source, const std::string& oldText,
                     const std::string& newText, bool caseSensitive)
{
    if (!Wanted(label))
        return;
    LinePairs pairs(oldText, newText);
    BenchHooks hooks(caseSensitive);
    std::string text;
    std::uint32_t total = 0;
    const Timing timing = Best([&] { text = source; total = 0; }, [&] { SubstituteText(text, pairs, hooks, total); });
    char full[128];
    std::snprintf(full, sizeof full, "%s (%u)", label, total);
    Row(full, source.size(), timing);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        gOnly = argv[1];
    constexpr std::size_t kSize = 100u << 20;
    const std::string crlf = Text(kSize, "\r\n");
    const std::string lf = Text(kSize, "\n");
    std::printf("engine in memory: 100 MB, best of 3\n");
    std::string bytes;
    for (const auto& row : {std::pair{"line model, CR LF", &crlf}, {"line model, LF", &lf}})
        if (Wanted(row.first))
            Row(row.first, row.second->size(),
                Best([&] { bytes = *row.second; }, [&] { bytes = WorkingText(std::move(bytes)); }));

    std::string many, manyNew;
    for (int i = 0; i < 999; ++i)
        many += "absent" + std::to_string(i) + "\r\n";
    many += "lorem\r\n";
    for (int i = 0; i < 999; ++i)
        manyNew += "x\r\n";
    manyNew += "LOREM_IPSUM\r\n";
    const std::string ten = "alpha\r\nbeta\r\ndelta\r\nzeta\r\ntheta\r\nkappa\r\nlambda\r\nsigma\r\nomega\r\nquick\r\n";
    const std::string tenNew = "A1\r\nB2\r\nD3\r\nZ4\r\nT5\r\nK6\r\nL7\r\nS8\r\nO9\r\nQ10\r\n";
    const std::string tenMB = crlf.substr(0, 10u << 20);
    std::string dense;  // the file of the run's many-matches row: 10 M matches in 31 MB
    for (int line = 0; line < 500000; ++line) {
        for (int k = 0; k < 20; ++k)
            dense += "ab ";
        dense += "\r\n";
    }
    // Lowered block by block: the UTF-8 search of a pattern without an ASCII byte.
    const std::string greek = Text(10u << 20, "\r\n", kGreekWords, std::size(kGreekWords));
    SetActiveCodePage(CodePageId::Utf8);
    SubstitutionRow("UTF-8, 1 pair without ASCII bytes, 10 MB, ignoring case", greek, "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1",
                    "alpha", false);
    for (CodePageId id : {CodePageId::Utf8, CodePageId::Windows1252}) {
        SetActiveCodePage(id);
        const char* cp = id == CodePageId::Utf8 ? "UTF-8" : "1252";
        char label[96];
        for (bool cs : {true, false}) {
            const char* mode = cs ? "case-sensitive" : "ignoring case";
            std::snprintf(label, sizeof label, "%s, 1 pair, %s", cp, mode);
            SubstitutionRow(label, crlf, "lorem", "LOREM_IPSUM", cs);
            std::snprintf(label, sizeof label, "%s, 10 pairs, %s", cp, mode);
            SubstitutionRow(label, crlf, ten, tenNew, cs);
            std::snprintf(label, sizeof label, "%s, 1000 pairs (999 absent), 10 MB, %s", cp, mode);
            SubstitutionRow(label, tenMB, many, manyNew, cs);
            std::snprintf(label, sizeof label, "%s, 10 M matches, 31 MB, %s", cp, mode);
            SubstitutionRow(label, dense, "ab", "xyz", cs);
        }
    }
    return 0;
}
