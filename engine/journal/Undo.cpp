#include "engine/journal/Undo.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/files/FileAccess.h"
#include "engine/platform/JournalFiles.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

namespace wandlo {
namespace {

Failure UndoFailure(std::string_view before, unsigned number, std::string_view after)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8(before) + std::to_string(number) + cp.FromUtf8(after));
}

// Of every file the runs after `number` wrote, the first of them that did.
std::map<std::string, unsigned> WrittenLater(const std::string& directory, unsigned number)
{
    std::map<std::string, unsigned> later;
    for (unsigned newer : JournalRunNumbers(directory))
        if (newer > number)
            if (const auto run = ReadJournalRun(directory, newer))
                for (const JournalFile& file : run->files)
                    later.emplace(file.target, newer);
    return later;
}

std::uint64_t CurrentBytes(const std::vector<const JournalFile*>& files)
{
    std::uint64_t bytes = 0;
    for (const JournalFile* file : files) {
        if (const std::optional<FileLook> look = LookUpFile(file->target))
            bytes += look->size;
    }
    return bytes;
}

// Something stands at `path` that is no regular file (a link, a
// directory): a kept original there is never read.
bool IsNoFile(const std::string& path)
{
    const std::optional<EntryFacts> facts = EntryAt(path);
    return facts && !facts->regular;
}

void Add(std::vector<std::string>& paths, const std::string& path)
{
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
}

// Whether the run replaced any file: a write it marked done, or a file
// that holds the bytes the run recorded for it (a kill can come between
// the rename and its mark).
bool ReplacedAny(const JournalRun& run)
{
    for (const JournalFile& file : run.files) {
        if (file.replaced)
            return true;
        const std::optional<EntryFacts> now = EntryAt(file.target);
        if (!now || !now->regular || now->size != file.newSize)
            continue;
        try {
            FileStamp stamp;
            InodeId directory;
            if (ContentHash(ReadWholeFileWithoutLinks(file.target, stamp, directory)) == file.newHash)
                return true;
        } catch (const Failure&) {
        }
    }
    return false;
}

// The file system a record names: on `recorded` when the run wrote, on
// `now` at the undo. A file system mounted again may come back under
// another device number; a kept original that was on it then, as a link
// or a copy there, moved with it, and its device tells the new number.
// Where it was kept on another file system, only the recorded device is
// that one.
bool SameFileSystem(std::uint64_t recorded, std::uint64_t now, const JournalFile& file)
{
    if (now == recorded)
        return true;
    if (!file.left || file.left->keptDevice != recorded)
        return false;
    const std::optional<EntryFacts> kept = EntryAt(file.kept);
    return kept && kept->id.device == now;
}

bool IsInode(const std::optional<InodeId>& recorded, const InodeId& now, const JournalFile& file)
{
    return !recorded || (recorded->inode == now.inode && SameFileSystem(recorded->device, now.device, file));
}

// Takes back one write of the run, only at the very file it left: its
// path (absolute, as the reader takes only such) leads there through no
// symbolic link, its directory is the one the run wrote in, and the file
// is the one the run left there, with no further name since (the write
// goes in place for a file with several names, and would change that
// name's bytes too). `restoredTo` holds the files this undo wrote so far.
void Restore(const JournalFile& file, ReplacementJournal* journal, UndoReport& report,
             std::map<std::string, InodeId>& restoredTo)
{
    std::string now;
    FileStamp stamp;
    InodeId directory;
    try {
        now = ReadWholeFileWithoutLinks(file.target, stamp, directory);
    } catch (const Failure& failure) {
        if (failure.Cause() == ENOENT)
            Add(report.gone, file.target);
        else if (failure.Cause() == ELOOP)
            Add(report.displaced, file.target);
        else
            report.failed.push_back(std::current_exception());
        return;
    }
    if (!IsInode(file.directory, directory, file)) {
        Add(report.displaced, file.target);
        return;
    }
    std::string original;
    bool haveOriginal = true;
    try {
        original = ReadWholeFile(file.kept);
        haveOriginal = original.size() == file.originalSize;
        original.erase(0, static_cast<std::size_t>(file.keptFrom));
    } catch (const Failure&) {
        haveOriginal = false;
    }
    const bool asWritten = now.size() == file.newSize && ContentHash(now) == file.newHash;
    if (!asWritten) {
        Add(haveOriginal && now == original ? report.unchanged : report.changed, file.target);
        return;
    }
    // Only these bytes are written over, so only here the file must be the
    // one the run left; where this undo took a later write back, the one
    // the undo left.
    const auto undone = restoredTo.find(file.target);
    std::optional<InodeId> leftFile;
    if (undone != restoredTo.end())
        leftFile = undone->second;
    else if (file.left)
        leftFile = file.left->file;
    if (!IsInode(leftFile, {stamp.device, stamp.inode}, file)) {
        Add(report.displaced, file.target);
        return;
    }
    const std::optional<EntryFacts> there = file.left ? EntryAt(file.target) : std::nullopt;
    if (there && there->id.inode == stamp.inode && there->links > file.left->links) {
        Add(report.linked, file.target);
        return;
    }
    if (!haveOriginal) {
        Add(report.lost, file.target);
        return;
    }
    try {
        // Only over the very bytes just checked, so an edit made meanwhile stays.
        WriteWholeFile(file.target, original, &stamp, journal);
        Add(report.restored, file.target);
        if (const std::optional<EntryFacts> restored = EntryAt(file.target))
            restoredTo[file.target] = restored->id;
    } catch (...) {
        report.failed.push_back(std::current_exception());
    }
}

}  // namespace

JournalRun RunToUndo(const JournalPlace& place, unsigned number)
{
    const CodePage& cp = ActiveCodePage();
    const auto damaged = [&](const JournalRun& run) {
        return Failure(cp.FromUtf8("Lauf ") + std::to_string(run.number) + cp.FromUtf8(" ist beschädigt: ") +
                       run.damage.front());
    };
    std::optional<JournalRun> found;
    if (number != 0) {
        const std::vector<unsigned> numbers = JournalRunNumbers(place.directory);
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            throw UndoFailure("Lauf ", number, " steht nicht im Journal");
        found = InspectJournalRun(place.directory, number);
        if (!found->readable)
            throw damaged(*found);
    } else {
        const std::vector<unsigned> numbers = JournalRunNumbers(place.directory);
        for (auto it = numbers.rbegin(); it != numbers.rend() && !found; ++it) {
            JournalRun run = InspectJournalRun(place.directory, *it);
            // Which runs it replaced files in, nothing tells: the newest of
            // those is not to be guessed.
            if (!run.readable)
                throw Failure(cp.FromUtf8("Lauf ") + std::to_string(run.number) + cp.FromUtf8(" ist beschädigt (") +
                              run.damage.front() +
                              cp.FromUtf8("), ob er Dateien ersetzt hat, ist nicht zu erkennen; ohne Nummer wird "
                                          "daher kein Lauf zurückgenommen"));
            if (run.running || !run.damage.empty() || ReplacedAny(run))
                found = std::move(run);
        }
        if (!found)
            throw Failure(cp.FromUtf8("Das Journal enthält keinen Lauf, der Dateien ersetzt hat"));
    }
    if (found->running)
        throw UndoFailure("Lauf ", found->number, " ist noch nicht zu Ende");
    return *found;
}

UndoReport UndoRun(const JournalPlace& place, unsigned number, bool journaled, std::string& warning)
{
    return UndoRun(place, RunToUndo(place, number), journaled, warning);
}

UndoReport UndoRun(const JournalPlace& place, const JournalRun& run, bool journaled, std::string& warning)
{
    UndoReport report;
    report.run = run.number;
    report.unusable = run.damage;
    const std::map<std::string, unsigned> later = WrittenLater(place.directory, run.number);
    // Last write first: a file written twice, or under two names of one
    // inode, then goes back step by step, each step checked.
    std::vector<const JournalFile*> writes;
    for (auto file = run.files.rbegin(); file != run.files.rend(); ++file) {
        const auto newer = later.find(file->target);
        if (newer == later.end()) {
            if (IsNoFile(file->kept))
                report.unusable.push_back(ActiveCodePage().FromUtf8("Zeile ") + std::to_string(file->line) + ": " +
                                          KeptOriginalProblem(*file));
            else
                writes.push_back(&*file);
        } else if (const std::pair<std::string, unsigned> refused = *newer;
                   std::find(report.refused.begin(), report.refused.end(), refused) == report.refused.end()) {
            report.refused.push_back(refused);
        }
    }
    std::unique_ptr<RunJournal> journal;
    if (journaled && !writes.empty())
        journal = RunJournal::Start(place, run.project, CurrentBytes(writes), warning, run.number);
    std::map<std::string, InodeId> restoredTo;
    for (const JournalFile* file : writes)
        Restore(*file, journal.get(), report, restoredTo);
    if (journal) {
        journal->Finish(static_cast<std::uint32_t>(report.restored.size()));
        report.undoRun = journal->Number();
    }
    return report;
}

}  // namespace wandlo
