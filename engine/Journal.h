// The run journal: every run that writes files keeps the originals of the
// files it replaces, so that the whole run can be taken back later.
//
// Each run gets a directory of its own under the journal directory, named by
// its number. Its manifest records the run's time and project and, for each
// file, the kept original and the size and hash of what the run wrote. An
// original is kept by one link() of the replaced inode, so no byte is
// copied; a file on another file system is linked into a ".wandlo-runs"
// directory at that file system's top, and copied only where that cannot be
// made. A write in place links the durable copy of the original it makes
// anyway. The manifest is synced before the first file is replaced and
// completed at the end; a manifest left by a crash still names every
// original it kept.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace wandlo {

class FileList;

// What the safe write tells the journal about one file, right before it
// replaces it, after every check.
struct Replacement {
    const std::string& target;    // the file that gets replaced, links resolved
    int directory;                // the directory the write holds open (or AT_FDCWD)
    const std::string& name;      // the target's name there
    const struct stat& original;  // the target as the last check found it
    std::string_view newBytes;    // what replaces it
    // A write in place overwrites the inode itself, so it cannot be linked:
    // the original is then kept from the write's own durable copy of it,
    // the file `originalCopy`, whose bytes from `copyStart` on are the
    // original's.
    const std::string* originalCopy = nullptr;
    off_t copyStart = 0;
};

class ReplacementJournal {
public:
    virtual ~ReplacementJournal() = default;
    // Keeps the original; fails when it cannot, and the file must then not
    // be replaced. A second call before Replaced() (the write chose another
    // way) gives up the first.
    virtual void Keep(const Replacement& file) = 0;
    // The replacement is done.
    virtual void Replaced() = 0;
};

// SaveTextFile hands this journal to the safe write: the journal of the run
// under way, none outside a run. Set for a scope by JournalScope.
ReplacementJournal* ActiveRunJournal();

class JournalScope {
public:
    explicit JournalScope(ReplacementJournal* journal);
    ~JournalScope();
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;

private:
    ReplacementJournal* previous_;
};

// The project a run without a saved project is journaled under.
extern const char* const kNoProject;

// Where the journal lives and how large it may grow.
struct JournalPlace {
    std::string directory;  // holds one directory per run
    // In bytes; none for a tenth of the free space there.
    std::optional<std::uint64_t> limit;
};

// $XDG_STATE_HOME/wandlo/runs, else ~/.local/state/wandlo/runs; the limit
// is WANDLO_JOURNAL_MAX (bytes, or with K, M, G). A bad WANDLO_JOURNAL_MAX
// is named in `warning` and not used.
JournalPlace DefaultJournalPlace(std::string& warning);

// Creates the directory (mode 0700) with its parents; false with `why` set
// when it cannot be used.
bool PrepareJournalDirectory(const std::string& directory, std::string& why);

// One run's entry in the journal.
class RunJournal : public ReplacementJournal {
public:
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // A journal for a run that is to replace files of about `originalBytes`
    // in all; older runs are pruned to make room. Nothing, with the reason
    // in `warning`, when the journal cannot be used or the run would not fit.
    // `undoOf` names the run an undo takes back. The run's directory is made
    // when the first file is kept.
    static std::unique_ptr<RunJournal> Start(const JournalPlace& place, const std::string& project,
                                             std::uint64_t originalBytes, std::string& warning, unsigned undoOf = 0);

    void Keep(const Replacement& file) override;
    void Replaced() override;
    // Completes the manifest with the run's total; later calls do nothing.
    void Finish(std::uint32_t total);

    // 0 until the first file is kept.
    unsigned Number() const { return number_; }

private:
    struct Pending;

    RunJournal(const JournalPlace& place, std::string project, unsigned undoOf);
    void Create();
    std::string KeepOriginal(const Replacement& file, std::uint64_t& bytes);
    std::string StoreFor(const Replacement& file);
    void Settle();
    void Confirm(unsigned index);
    void Append(const std::string& line);

    JournalPlace place_;
    std::string project_;
    unsigned undoOf_;
    unsigned number_ = 0;
    std::string runDir_;
    int manifest_ = -1;
    dev_t journalDevice_ = 0;
    std::vector<std::pair<dev_t, std::string>> stores_;  // other file systems: their store, "" for none
    std::map<std::string, std::string> resolvedDirectories_;
    std::unique_ptr<Pending> pending_;
    std::string unwritten_;  // records not yet in the manifest
    unsigned kept_ = 0;
    std::uint32_t files_ = 0;
    std::uint64_t bytes_ = 0;
    bool finished_ = false;
};

// A run's journal from its start to its end, for the callers of a run: it
// starts a RunJournal (unless `enabled` is false) for the files `list`
// names, makes it the active one, and finishes it with `total` when it goes.
class JournaledRun {
public:
    JournaledRun(const std::string& project, FileList& list, const std::uint32_t& total, bool enabled = true);
    ~JournaledRun();
    JournaledRun(const JournaledRun&) = delete;
    JournaledRun& operator=(const JournaledRun&) = delete;

    // Why the run goes unjournaled, or a note on the journal's settings.
    const std::string& Warning() const { return warning_; }

private:
    std::string warning_;
    std::unique_ptr<RunJournal> journal_;
    JournalScope scope_;
    const std::uint32_t& total_;
};

// The bytes of the files the list names now, as a run would find them.
std::uint64_t ListedBytes(FileList& list);

// A 64-bit hash of a file's bytes (the XXH64 rounds), to know a file again.
std::uint64_t ContentHash(std::string_view bytes);

// What the journal holds of one run.
struct JournalFile {
    unsigned index = 0;
    std::string target;
    std::string kept;  // the kept original's path
    off_t keptFrom = 0;  // where the original's bytes start in it
    std::uint64_t originalSize = 0;  // what `kept` takes
    std::uint64_t newSize = 0;
    std::uint64_t newHash = 0;
    bool replaced = false;  // the write reported it done
};

struct JournalRun {
    unsigned number = 0;
    std::string directory;
    std::time_t time = 0;
    std::string project;
    unsigned undoOf = 0;
    std::vector<std::string> stores;
    std::vector<JournalFile> files;  // in the order they were kept
    std::optional<std::uint32_t> total;  // none when the run did not end
    bool running = false;  // another process is still at it
    std::uint64_t bytes = 0;  // what its originals take
};

// The run numbers in the journal, ascending.
std::vector<unsigned> JournalRunNumbers(const std::string& directory);
// The run as its manifest records it; nothing when it has none.
std::optional<JournalRun> ReadJournalRun(const std::string& directory, unsigned number);

// Removes old runs, oldest first: beyond the newest `keep`, and while the
// journal with `room` more bytes would exceed `limit`. A run still under
// way is left. Returns the journal's size afterwards.
std::uint64_t PruneJournal(const std::string& directory, std::size_t keep, std::uint64_t limit, std::uint64_t room);

}  // namespace wandlo
