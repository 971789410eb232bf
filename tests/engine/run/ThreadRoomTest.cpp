// Where no thread can be started, as under a tight `ulimit -v`, the runs
// go on with the threads they have, or on the caller's alone: the files
// are substituted as always, and no failure is reported.
#include "engine/base/Failure.h"
#include "engine/journal/Journal.h"
#include "engine/run/JournaledRun.h"
#include "engine/run/OrderedCommitter.h"
#include "support/NoRoomForThreads.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

namespace wandlo {
namespace {

using test::ReadBytes;
using test::TempDir;

// Hooks that ask for nothing: matching keeps case throughout and a cancel is never requested, so a
// run given these ends only by finishing its list or by throwing.
class QuietHooks : public RunHooks {
public:
    explicit QuietHooks(bool wants) : wantsText(wants) {}
    bool CaseSensitive() override { return true; }
    void FileStarted(const std::string&) override {}
    void TotalChanged(std::uint32_t) override {}
    void Pump() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}

    const bool wantsText;  // the run's setting
};

// One of the runs over `list`, with small pieces; `wantsText` false lets a
// large file with one pair go in pieces.
using Runner = std::function<void(FileList& list, PairSource& pairs, QuietHooks& hooks, std::uint32_t& total,
                               const RunLimits& limits, ReplacementJournal* journal)>;

// Passes the caller's limits on unchanged and drops whatever the run returns; a failure reaches
// the test only as an exception.
void Pipelined(FileList& list, PairSource& pairs, QuietHooks& hooks, std::uint32_t& total,
               const RunLimits& limits, ReplacementJournal* journal)
{
    RunSettings settings;
    settings.journal = journal;
    settings.wantsSubstitutedText = hooks.wantsText;
    RunPipelined(ExpandedList(list), pairs, hooks, total, settings, limits);
}

void WrittenBehind(FileList& list, PairSource& pairs, QuietHooks& hooks, std::uint32_t& total,
                   const RunLimits& limits, ReplacementJournal* journal)
{
    RunSettings settings;
    settings.journal = journal;
    settings.wantsSubstitutedText = hooks.wantsText;
    // Both callables below capture by reference, so the committer, the pairs and the hooks have to
    // outlive the call to RunAndCommitAll.
    OrderedCommitter behind(hooks, total, settings, limits, OrderedCommitter::Commits::OnCommitterThread);
    behind.RunAndCommitAll([&] {
        // The run only walks the list here; each path it reaches goes to the committer, which
        // substitutes and submits it.
        return RunSubstitution(list, pairs, hooks, total,
                               [&](const std::string& path) { behind.SubstituteAndSubmit(path, pairs); });
    });
}

TEST(ThreadRoomTest, ARunWithoutRoomForThreadsDoesItsWorkOnTheThreadsItHas)
{
#ifdef WANDLO_SANITIZE
    GTEST_SKIP() << "a limit on the address space leaves the sanitizers no room";
#endif
    // With pieces of 16 bytes, the 7 bytes of "hallo\r\n" fit in one, while the 87 bytes of the
    // longer text do not: its match starts at offset 40. That text ends without a line end, and
    // the result gains one.
    const struct {
        const char* name;
        Runner run;
        bool wantsText;
        std::string before, after;
    } cases[] = {
        {"wandlo-run, one line", Pipelined, true, "hallo\r\n", "welt\r\n"},
        {"wandlo-run, in pieces", Pipelined, false, std::string(40, '.') + "hallo\r\n" + std::string(40, '.'),
         std::string(40, '.') + "welt\r\n" + std::string(40, '.') + "\r\n"},
        {"window, one line", WrittenBehind, true, "hallo\r\n", "welt\r\n"},
        {"window, in pieces", WrittenBehind, false, std::string(40, '.') + "hallo\r\n" + std::string(40, '.'),
         std::string(40, '.') + "welt\r\n" + std::string(40, '.') + "\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir.Write("f.txt", c.before);
        // Only the returned string and the file on disk come out of this callable, so the total is
        // checked inside it and an exception is turned into its message. An empty string means
        // success.
        const std::string failure = test::InChildWithoutRoomForThreads([&]() -> std::string {
            try {
                EntryList list({file});
                LinePairs pairs("hallo\n", "welt\n");
                QuietHooks hooks(c.wantsText);
                std::uint32_t total = 0;
                RunLimits limits;
                limits.pieceBytes = 16;
                // Declared before the run and kept until it returns, as the run is handed just a
                // pointer obtained from it.
                const JournaledRun journal(kNoProject, list, total);
                c.run(list, pairs, hooks, total, limits, journal.Journal());
                return total == 1 ? "" : "total " + std::to_string(total);
            } catch (...) {
                return MessageOf(std::current_exception());
            }
        });
        // Neither check stops the loop, so one failing case still lets the later ones run, each in
        // a directory of its own.
        EXPECT_EQ(failure, "") << c.name;
        EXPECT_EQ(ReadBytes(file), c.after) << c.name;
    }
}

}  // namespace
}  // namespace wandlo
