// The run journal: every run that writes files keeps the originals of the
// files it replaces, so that the whole run can be taken back later.
//
// Each run gets a directory of its own under the journal directory, named by
// its number (see JournalStore). Its manifest (see JournalManifest) records
// the run's time and project and, for each file, the kept original and the
// size and hash of what the run wrote. An original is kept by one link() of
// the replaced inode, so no byte is copied (see JournalOriginals). A file's
// record and its kept original are synced before the file is replaced, one
// sync for as many records as a committer has ready, so a manifest left by
// a kill or a crash names every file that was replaced.
//
// Callers include this header for all of the journal.
#pragma once

#include "engine/JournalManifest.h"
#include "engine/JournalStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace wandlo {

class FileList;
class JournalOriginals;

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
    // A replacement written in pieces has no newBytes at hand: their
    // size and hash, taken as they were written.
    const ContentHasher* newContent = nullptr;
    // The replacement that is renamed over it, as made; none for a write in
    // place, which leaves the file's own inode.
    const struct stat* replacement = nullptr;
};

class ReplacementJournal {
public:
    virtual ~ReplacementJournal() = default;
    // Called before the write's last check, so that nothing the journal
    // takes long for stands between that check and the replacement: a
    // change made meanwhile could not be seen.
    virtual void Prepare() {}
    // Keeps the original and records it; returns the record, by which the
    // calls below name it. Fails when it cannot, and the file must then not
    // be replaced.
    virtual unsigned Keep(const Replacement& file) = 0;
    // Makes every record kept so far durable, with its original: a file
    // may be replaced only after this. One call serves many records.
    virtual void Sync() = 0;
    // The replacement is done.
    virtual void Replaced(unsigned record) = 0;
    // The write did not report it done (it failed, or chose another way, or
    // was dropped): the file tells whether it was replaced, and if not, the
    // original is given up.
    virtual void NotReplaced(unsigned record) = 0;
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

// One run's entry in the journal.
class RunJournal : public ReplacementJournal {
public:
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // A journal for a run that is to replace files of about `originalBytes`
    // in all; older runs are pruned to make room. Nothing, with the reason
    // in `warning`, when the journal cannot be used or the run would not fit.
    // `undoOf` names the run an undo takes back, which is not pruned. The
    // run's directory is made when the first file is kept.
    static std::unique_ptr<RunJournal> Start(const JournalPlace& place, const std::string& project,
                                             std::uint64_t originalBytes, std::string& warning, unsigned undoOf = 0);

    // Makes the manifest, synced, for the first file.
    void Prepare() override;
    unsigned Keep(const Replacement& file) override;
    void Sync() override;
    void Replaced(unsigned record) override;
    void NotReplaced(unsigned record) override;
    // Completes the manifest with the run's total; later calls do nothing.
    void Finish(std::uint32_t total);

    // 0 until the first file is kept.
    unsigned Number() const { return number_; }

private:
    struct Pending {
        JournalFile file;  // as its keep record names it
        struct stat original {};
        bool inPlace = false;
    };

    RunJournal(const JournalPlace& place, std::string project, unsigned undoOf);
    void RemoveBehind(std::vector<std::string> doomed);
    void Create();
    void Settle(unsigned record);
    void Confirm(unsigned index);
    void Append(const std::string& line);

    JournalPlace place_;
    std::string project_;
    unsigned undoOf_;
    unsigned number_ = 0;
    std::string runDir_;
    int manifest_ = -1;
    dev_t journalDevice_ = 0;
    std::unique_ptr<JournalOriginals> originals_;
    std::map<unsigned, Pending> pending_;  // kept, not yet reported replaced
    std::string unwritten_;  // records not yet in the manifest
    bool unsynced_ = false;  // keep records not yet made durable
    unsigned kept_ = 0;
    std::uint32_t files_ = 0;
    std::uint64_t bytes_ = 0;
    bool finished_ = false;
    std::thread remover_;  // of the runs pruned for this one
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

}  // namespace wandlo
