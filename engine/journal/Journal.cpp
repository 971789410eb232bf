// The run journal (POSIX): a run's journal from its start to its end. The
// manifest's records are in JournalManifest, the journal's directories in
// JournalStore, and the originals are kept by JournalOriginals.
#include "engine/journal/Journal.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/journal/JournalOriginals.h"
#include "engine/platform/JournalFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace wandlo {

const char* const kNoProject = "(ohne Projekt)";

namespace {

constexpr std::size_t kRunsKept = 20;

std::string Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

std::string SizeText(std::uint64_t bytes)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::string text = buffer;
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

Failure JournalFailure(std::string_view before, const std::string& path, std::string_view after, int cause)
{
    return Failure(Text(before), path, Text(after), cause);
}

// The file the write leaves at the target, and the file system its
// original is kept on.
LeftFile LeftBy(const Replacement& file, std::uint64_t keptDevice)
{
    const NamedFile left = file.replacement ? *file.replacement : NamedFile{file.original.Id(), file.original.Links()};
    return LeftFile{left.id, left.links, keptDevice};
}

}  // namespace

RunJournal::RunJournal(const JournalPlace& place, std::string project, unsigned undoOf)
    : place_(place), project_(std::move(project)), undoOf_(undoOf),
      originals_(std::make_unique<JournalOriginals>([this](const std::string& store) { Append(StoreRecord(store)); }))
{
}

RunJournal::~RunJournal()
{
    RemovePrunedRuns();
}

std::unique_ptr<RunJournal> RunJournal::Start(const JournalPlace& place, const std::string& project,
                                              std::uint64_t originalBytes, std::string& warning, unsigned undoOf)
{
    const std::string unjournaled = Text("Lauf ohne Journal: ");
    std::string why;
    if (!PrepareJournalDirectory(place.directory, why)) {
        warning = unjournaled + why;
        return nullptr;
    }
    const std::uint64_t limit = place.limit ? *place.limit : FreeSpace(place.directory) / 10;
    const std::string limitText =
        SizeText(limit) + (place.limit ? Text(", WANDLO_JOURNAL_MAX") : Text(", ein Zehntel des freien Platzes"));
    std::vector<std::string> doomed;
    if (originalBytes <= limit &&
        PruneJournal(place.directory, kRunsKept - 1, limit, originalBytes, undoOf, &doomed) + originalBytes <= limit) {
        std::unique_ptr<RunJournal> journal;
        try {
            journal.reset(new RunJournal(place, project, undoOf));
        } catch (...) {
            RemoveDoomed(doomed);
            throw;
        }
        journal->pruned_ = std::move(doomed);
        return journal;
    }
    RemoveDoomed(doomed);
    warning = unjournaled + Text("die Dateien (") + SizeText(originalBytes) +
              Text(") passen nicht in das Journal (höchstens ") + limitText + ")";
    return nullptr;
}

void RunJournal::RemovePrunedRuns() noexcept
{
    try {
        RemoveDoomed(pruned_);
    } catch (...) {
        // left for the next pruning
    }
    pruned_.clear();
}

// Made when the first file is kept, so a run that writes nothing leaves no
// entry. The manifest is made and synced in a directory of its own, which
// only then takes the run's number: a run's directory always holds its
// manifest, also after a kill or a crash.
void RunJournal::Create()
{
    std::string made = JoinPath(place_.directory, std::string(kNewRunPrefix) + "XXXXXX");
    if (!MakeNewDirectory(made))
        throw JournalFailure("Das Journal ", place_.directory, " kann nicht angelegt werden", errno);
    const std::string path = ManifestPath(made);
    try {
        if (!manifest_.Create(path))
            throw JournalFailure("Das Journal ", path, " kann nicht angelegt werden", errno);
        journalDevice_ = manifest_.Device();
        Append(HeaderRecords(std::time(nullptr), project_, undoOf_));
        if (!manifest_.Sync())
            throw JournalFailure("Das Journal ", path, " kann nicht geschrieben werden", errno);
        SyncDirectory(made);
        const std::vector<unsigned> numbers = JournalRunNumbers(place_.directory);
        for (unsigned number = numbers.empty() ? 1 : numbers.back() + 1;; ++number) {
            const std::string dir = RunDirectory(place_.directory, number);
            if (RenameNoReplace(made, dir) == 0) {
                number_ = number;
                runDir_ = dir;
                break;
            }
            if (errno != EEXIST && errno != ENOTEMPTY)
                throw JournalFailure("Das Journal ", dir, " kann nicht angelegt werden", errno);
        }
    } catch (...) {
        // Nothing is kept yet.
        manifest_.Close();
        unwritten_.clear();
        RemoveFile(path);
        RemoveEmptyDirectory(made);
        throw;
    }
    SyncDirectory(place_.directory);
}

// Kept in a store, an original is named by its path; in the run's
// directory, by its name there.
std::string RunJournal::KeptPath(const std::string& kept) const
{
    return IsAbsolutePath(kept) ? kept : JoinPath(runDir_, kept);
}

void RunJournal::Append(const std::string& line)
{
    unwritten_ += line;
    if (!manifest_.Append(unwritten_))
        throw JournalFailure("Das Journal ", ManifestPath(runDir_), " kann nicht geschrieben werden", errno);
    unwritten_.clear();
}

void RunJournal::Prepare()
{
    if (!manifest_.IsOpen())
        Create();
}

unsigned RunJournal::Keep(const Replacement& file)
{
    Prepare();
    Pending pending;
    JournalFile& entry = pending.file;
    entry.index = kept_;
    entry.target = originals_->Resolve(file.target);
    std::uint64_t keptDevice = 0;
    entry.kept = originals_->Keep(file, {runDir_, number_, journalDevice_}, std::to_string(kept_), entry.originalSize,
                                  keptDevice);
    pending.original = file.original.Id();
    pending.inPlace = file.originalCopy != nullptr;
    entry.newSize = file.newContent ? file.newContent->Size() : file.newBytes.size();
    entry.newHash = file.newContent ? file.newContent->Value() : ContentHash(file.newBytes);
    entry.keptFrom = pending.inPlace ? file.copyStart : 0;
    entry.directory = DirectoryOfOriginal(file.original);
    const std::string keptPath = KeptPath(entry.kept);
    entry.left = LeftBy(file, keptDevice);
    try {
        Append(KeepRecord(entry));
    } catch (...) {
        // Unrecorded, the link would only give the file a second name.
        RemoveFile(keptPath);
        throw;
    }
    ++kept_;
    bytes_ += entry.originalSize;
    unsynced_ = true;
    pending_.emplace(entry.index, std::move(pending));
    return entry.index;
}

// The manifest's records, and the entries of the originals they name.
void RunJournal::Sync()
{
    if (!unsynced_)
        return;
    if (!manifest_.SyncData())
        throw JournalFailure("Das Journal ", ManifestPath(runDir_), " kann nicht geschrieben werden", errno);
    SyncDirectory(runDir_);
    originals_->SyncStores();
    unsynced_ = false;
}

void RunJournal::Replaced(unsigned record)
{
    const auto found = pending_.find(record);
    if (found == pending_.end())
        return;
    const JournalFile& entry = found->second.file;
    std::optional<EntryFacts> now;
    if (!kRenameKeepsFileNumber && entry.left && !found->second.inPlace)
        now = EntryAt(entry.target);
    if (now && now->id != entry.left->file)
        unwritten_ += LeftRecord(record, now->id);  // goes out with the next record
    pending_.erase(found);
    Confirm(record);
}

void RunJournal::NotReplaced(unsigned record) { Settle(record, false); }

// Its record stays, neither confirmed nor dropped: the original stays in
// the run, and undo takes it back only where the file is as the run left it.
void RunJournal::KeepOriginal(unsigned record) { pending_.erase(record); }

void RunJournal::Confirm(unsigned index)
{
    unwritten_ += OkRecord(index);  // goes out with the next record
    ++files_;
}

// A kept original whose replacement was not reported: the write failed
// (the file then has its old bytes), or it chose another way, or it was
// dropped. The file tells which. An original not replaced is given up only
// once its link is gone, so that no record is dropped while the file still
// has a second name; the link is tried again at the end of the run, and
// after that `last` try the record stays.
void RunJournal::Settle(unsigned record, bool last)
{
    const auto found = pending_.find(record);
    if (found == pending_.end())
        return;
    const Pending& p = found->second;
    const JournalFile& entry = p.file;
    bool replaced;
    if (p.inPlace) {
        try {
            const std::string now = ReadWholeFile(entry.target);
            replaced = now.size() == entry.newSize && ContentHash(now) == entry.newHash;
        } catch (const Failure&) {
            replaced = false;
        }
    } else {
        const std::optional<EntryFacts> now = EntryAt(entry.target);
        replaced = now && now->id != p.original;
    }
    const unsigned index = entry.index;
    const std::uint64_t size = entry.originalSize;
    if (replaced) {
        pending_.erase(found);
        Confirm(index);
        return;
    }
    if (!RemoveFile(KeptPath(entry.kept))) {
        if (last)
            pending_.erase(found);
        return;
    }
    pending_.erase(found);
    Append(DropRecord(index));
    bytes_ -= size;
}

void RunJournal::Finish(std::uint32_t total)
{
    if (finished_ || !manifest_.IsOpen())
        return;
    finished_ = true;
    try {
        std::vector<unsigned> unsettled;
        for (const auto& [record, pending] : pending_)
            unsettled.push_back(record);
        for (const unsigned record : unsettled)
            Settle(record, true);
        Append(EndRecord(total, files_, bytes_ + manifest_.Size()));
        manifest_.Sync();
        SyncDirectory(runDir_);
        originals_->SyncStores();
    } catch (const Failure&) {
        // what the manifest holds so far still restores its files
    }
    manifest_.Close();
    RemovePrunedRuns();
}

}  // namespace wandlo
