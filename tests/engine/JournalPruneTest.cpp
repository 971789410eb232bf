// Pruning the journal: what goes is settled before a run starts and leaves
// the listing at once; the removal itself may go on beside the run, or be
// cut short and finished by the next pruning.
#include "engine/JournalFixture.h"
#include "engine/PosixFile.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

namespace wandlo {
namespace {

using namespace journal_test;

class JournalPruneTest : public JournalTest {
protected:
    std::vector<std::string> PruneLeftovers() const
    {
        std::vector<std::string> left;
        for (const std::string& name : state.Names("wandlo/runs"))
            if (name.rfind(".prune-", 0) == 0)
                left.push_back(name);
        return left;
    }
};

// An undo is a run too, and prunes before it starts: the run it takes back
// stays, even when it is the oldest of a full journal.
TEST_F(JournalPruneTest, UndoingTheOldestRunOfAFullJournalKeepsIt)
{
    const std::string a = dir.Write("a.txt", "a");
    const std::string b = dir.Write("b.txt", "a");
    Run({a});
    for (int i = 1; i < 20; ++i)
        Run({b}, i % 2 ? "a" : "X", i % 2 ? "X" : "a");
    ASSERT_EQ(Runs().size(), 20u);
    const UndoReport report = Undo(1);
    EXPECT_EQ(report.restored, std::vector<std::string>{a});
    EXPECT_TRUE(report.lost.empty());
    EXPECT_EQ(ReadBytes(a), "a");
}

// A run held by an undo (its shared lock) is passed over like one under
// way, by any pruning.
TEST_F(JournalPruneTest, ARunBeingUndoneIsNotPruned)
{
    Run({dir.Write("f.txt", "a")});
    const Fd hold(HoldJournalRun(Journal(), 1));
    ASSERT_GE(hold.get(), 0);
    EXPECT_EQ(PruneJournal(Journal(), 0, 0, 0), RunEntry(1).bytes);
    EXPECT_EQ(Runs(), std::vector<unsigned>{1});
    EXPECT_LT(HoldJournalRun(Journal(), 2), 0);  // not in the journal
}

// A pruning cut short leaves its run under a ".prune-" name: no listing,
// reading or undo takes it for a run. The next pruning removes it, and the
// store on another file system that its manifest names.
TEST_F(JournalPruneTest, APruningCutShortIsFinishedByTheNext)
{
    const std::string f = dir.Write("f.txt", "a");
    Run({f});
    const std::string store = dir.MakeDir("other/.wandlo-runs/1-abcdef");
    dir.Write("other/.wandlo-runs/1-abcdef/0", "a");
    {
        const Fd manifest(::open((Journal() + "/1/manifest").c_str(), O_WRONLY | O_APPEND));
        ASSERT_TRUE(WriteAll(manifest.get(), "store\t" + store + "\n"));
    }
    ASSERT_EQ(::rename((Journal() + "/1").c_str(), (Journal() + "/.prune-1").c_str()), 0);
    EXPECT_TRUE(Runs().empty());
    EXPECT_FALSE(ReadJournalRun(Journal(), 1));
    std::string warning;
    EXPECT_THROW(UndoRun(Place(), 0, true, warning), Failure);
    EXPECT_THROW(UndoRun(Place(), 1, true, warning), Failure);

    EXPECT_EQ(Run({f}, "X", "a"), "");
    EXPECT_TRUE(PruneLeftovers().empty());
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_EQ(Runs(), std::vector<unsigned>{1});
    EXPECT_EQ(Undo().restored, std::vector<std::string>{f});
    EXPECT_EQ(ReadBytes(f), "X\r\n");
}

// The runs a pruning settles on leave the listing before their originals
// go. Meanwhile a second pruning (another run's, another process's) neither
// counts nor touches them, and a run started then is journaled, listed and
// undone as ever. Each name is used once, even a number used again.
TEST_F(JournalPruneTest, ARunStartedWhileOldRunsAreRemovedIsUndone)
{
    const std::string f = dir.Write("f.txt", "a");
    const std::string g = dir.Write("g.txt", "a");
    Run({f});
    Run({f}, "X", "a");
    Run({g});
    const std::uint64_t third = RunEntry(3).bytes;
    auto pruning = DecidePruning(Journal(), 1, UINT64_MAX, 0);
    EXPECT_EQ(pruning->Size(), third);
    EXPECT_EQ(Runs(), std::vector<unsigned>{3});
    EXPECT_EQ(PruneLeftovers(), (std::vector<std::string>{".prune-1", ".prune-2"}));

    EXPECT_EQ(PruneJournal(Journal(), 1, UINT64_MAX, 0), third);
    EXPECT_EQ(PruneLeftovers(), (std::vector<std::string>{".prune-1", ".prune-2"}));  // claimed by the first
    EXPECT_EQ(Run({f}, "a", "Y"), "");
    EXPECT_EQ(Runs(), (std::vector<unsigned>{3, 4}));
    pruning->Wait();
    EXPECT_TRUE(PruneLeftovers().empty());
    EXPECT_EQ(Undo().restored, std::vector<std::string>{f});
    EXPECT_EQ(ReadBytes(f), "a\r\n");

    std::filesystem::create_directory(Journal() + "/.prune-3");
    const Fd held(::open((Journal() + "/.prune-3/manifest").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);  // a removal under way elsewhere
    EXPECT_EQ(PruneJournal(Journal(), 0, 0, 0), 0u);
    EXPECT_TRUE(Runs().empty());  // run 3 too, under a name of its own
    EXPECT_EQ(PruneLeftovers(), std::vector<std::string>{".prune-3"});
}

// Two processes pruning one journal: the runs the first settled on are its
// own to remove; the second neither counts nor touches them.
TEST_F(JournalPruneTest, TwoProcessesPruneOneJournal)
{
    const std::string f = dir.Write("f.txt", "a");
    Run({f});
    Run({f}, "X", "a");
    int settled[2], go[2];
    ASSERT_EQ(::pipe(settled), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto pruning = DecidePruning(Journal(), 0, 0, 0);
        char c = 's';
        const bool told = ::write(settled[1], &c, 1) == 1 && ::read(go[0], &c, 1) == 1;
        pruning->RemoveBehind();
        pruning->Wait();
        ::_exit(told && pruning->Size() == 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(settled[0], &c, 1), 1);
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(PruneJournal(Journal(), 0, 0, 0), 0u);
    EXPECT_EQ(PruneLeftovers(), (std::vector<std::string>{".prune-1", ".prune-2"}));
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(PruneLeftovers().empty());
    for (int fd : {settled[0], settled[1], go[0], go[1]})
        ::close(fd);
}

// Whatever a run's pruning left to its own thread is done when the run's
// journal is.
TEST_F(JournalPruneTest, ARunsPruningIsDoneWhenTheRunIs)
{
    const std::string f = dir.Write("f.txt", std::string(100, 'a'));
    for (int i = 0; i < 23; ++i) {
        Run({f}, i % 2 ? "X" : "a", i % 2 ? "a" : "X");
        EXPECT_TRUE(PruneLeftovers().empty()) << i;
    }
    EXPECT_EQ(Runs().size(), 20u);
}

}  // namespace
}  // namespace wandlo
