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

#include "engine/files/ReplacementJournal.h"
#include "engine/journal/JournalManifest.h"
#include "engine/journal/JournalStore.h"
#include "engine/platform/JournalFiles.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wandlo {

class JournalOriginals;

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

    // The directories of the runs pruned for this one, for the caller to
    // remove beside the run (with many kept originals that frees many
    // blocks, and the run need not wait for it) before it calls Finish. Not
    // taken, they are removed at Finish. A removal cut short is finished by
    // the next pruning.
    std::vector<std::string> TakePrunedRuns() { return std::move(pruned_); }

private:
    struct Pending {
        JournalFile file;  // as its keep record names it
        InodeId original;  // the file that was there
        bool inPlace = false;
    };

    RunJournal(const JournalPlace& place, std::string project, unsigned undoOf);
    void RemovePrunedRuns() noexcept;
    void Create();
    void Settle(unsigned record);
    void Confirm(unsigned index);
    void Append(const std::string& line);
    std::string KeptPath(const std::string& kept) const;

    JournalPlace place_;
    std::string project_;
    unsigned undoOf_;
    unsigned number_ = 0;
    std::string runDir_;
    ManifestFile manifest_;
    std::uint64_t journalDevice_ = 0;
    std::unique_ptr<JournalOriginals> originals_;
    std::map<unsigned, Pending> pending_;  // kept, not yet reported replaced
    std::string unwritten_;  // records not yet in the manifest
    bool unsynced_ = false;  // keep records not yet made durable
    unsigned kept_ = 0;
    std::uint32_t files_ = 0;
    std::uint64_t bytes_ = 0;
    bool finished_ = false;
    std::vector<std::string> pruned_;  // not yet taken
};

}  // namespace wandlo
