// Kept originals as files of %LOCALAPPDATA%\Wandlo\kept, in the form of
// KeptCopyFormat.h; each held open without write sharing by the process
// that writes its file in place, which is the copy's lock: another process
// that asks for it is refused while that one lives.
#include "engine/files/KeptOriginals.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/base/Records.h"
#include "engine/files/FileAccess.h"
#include "engine/files/KeptCopyFormat.h"
#include "engine/platform/FileCalls.h"
#include "engine/platform/InPlaceFile.h"
#include "engine/platform/OwnFolders.h"
#include "engine/platform/WideNames.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace wandlo {
namespace {

using namespace keptcopy;

constexpr std::size_t kHeaderMost = 200 + 3 * 32768;

std::string CopyProblem(const std::string& path, std::string_view what)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8("Datei "), path, cp.FromUtf8(what)).what();
}

std::optional<std::uint64_t> SizeOf(HANDLE file)
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

FileIdentity IdentityOfFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(file, &info) ? IdentityOfHandle(info) : FileIdentity{};
}

// A copy found in the copies' directory, open, held against every other
// process that looks at it, and with its header read.
struct KeptCopy {
    std::string name;
    std::string path;
    Handle file;
    Header header;
    bool headerCutShort = false;  // no header, nor a target: never proven
    FILETIME made{};
};

// Whether the copy holds all of the original's bytes, as its proof says;
// `bytes`, when given, gets what was read and checked.
bool ProofHolds(const KeptCopy& copy, ProvenBytes* bytes = nullptr)
{
    const Header& h = copy.header;
    const std::optional<std::uint64_t> size = SizeOf(copy.file.get());
    if (!size || *size < static_cast<std::uint64_t>(h.dataStart) ||
        *size - static_cast<std::uint64_t>(h.dataStart) != h.originalSize)
        return false;
    std::string read;
    if (!ReadFrom(copy.file.get(), h.checksStart, static_cast<std::size_t>(*size - h.checksStart), read))
        return false;
    ContentHasher hash;
    hash.Add(read);
    const bool holds = hash.Size() == *size - static_cast<std::uint64_t>(h.checksStart) && hash.Value() == h.originalCheck;
    if (!bytes)
        return holds;
    bytes->read = std::move(read);
    return holds && ParseBlockChecks(h, *bytes);
}

enum class CopyState {
    Unstarted,  // no proof yet: the file was never touched
    Complete,   // the proof holds
    Doubtful,   // an older form, or a proof the bytes no longer match
};

CopyState StateOf(const KeptCopy& copy)
{
    if (copy.headerCutShort || (copy.header.form != Form::Unchecked && !copy.header.proven))
        return CopyState::Unstarted;
    return copy.header.form == Form::Blocks && ProofHolds(copy) ? CopyState::Complete : CopyState::Doubtful;
}

bool ReadOriginal(const KeptCopy& copy, std::string& original)
{
    const std::optional<std::uint64_t> size = SizeOf(copy.file.get());
    return size && *size >= static_cast<std::uint64_t>(copy.header.dataStart) &&
           ReadFrom(copy.file.get(), copy.header.dataStart, static_cast<std::size_t>(*size - copy.header.dataStart),
                    original);
}

// Opens `copy.path` when it is a copy to trust that no other process
// holds; `problem` set when it is not to be trusted. A copy whose header
// line was cut short opens too, marked as such.
bool OpenCopy(KeptCopy& copy, std::string& problem)
{
    copy.file.reset(::CreateFileW(SystemPath(copy.path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!copy.file.valid()) {
        const DWORD error = ::GetLastError();
        // Gone, or held by the process whose write is still under way.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_SHARING_VIOLATION)
            problem = CannotOpen(copy.path, CauseOf(error)).what();
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(copy.file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(copy.file.get(), &info) ||
        !::GetFileInformationByHandleEx(copy.file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        problem = CopyProblem(copy.path, " ist keine gewöhnliche Datei");
        return false;
    }
    copy.made = info.ftLastWriteTime;
    std::string start;
    if (ReadFrom(copy.file.get(), 0, kHeaderMost, start) && ParseHeader(start, copy.header))
        return true;
    copy.headerCutShort = IsCutShortHeader(start.substr(0, 200));
    if (!copy.headerCutShort)
        problem = CopyProblem(copy.path, " ist keine Kopie eines Originals, die zu lesen ist");
    return copy.headerCutShort;
}

// The names of the temporary form in `directory`.
std::vector<std::string> CopyNames(const std::string& directory)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(SystemPath(directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        bool lossless = false;
        std::string name = BytesOf(found.cFileName, &lossless);
        if (lossless && IsTemporaryName(name))
            names.push_back(std::move(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// The copies of the directory that no process holds, newest first.
// `problems` gets whatever is refused.
std::vector<std::unique_ptr<KeptCopy>> KeptCopies(const std::string& directory, std::vector<std::string>& problems)
{
    std::vector<std::unique_ptr<KeptCopy>> copies;
    for (const std::string& name : CopyNames(directory)) {
        auto copy = std::make_unique<KeptCopy>();
        copy->name = name;
        copy->path = directory + "\\" + name;
        std::string problem;
        if (OpenCopy(*copy, problem))
            copies.push_back(std::move(copy));
        else if (!problem.empty())
            problems.push_back(problem);
    }
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
        const LONG order = ::CompareFileTime(&a->made, &b->made);
        return order != 0 ? order > 0 : a->name > b->name;
    });
    return copies;
}

// Calls `visit` with each copy of each copies' directory that may be used;
// `problems`, when given, gets what is refused. Every file that is written
// looks, and the directory mostly holds none, so it is checked only when
// it holds some, unless the problems are asked for.
void VisitKeptCopies(const std::function<void(KeptCopy& copy)>& visit, std::vector<std::string>* problems = nullptr)
{
    std::vector<std::string> refused;
    for (const std::string& directory : StateDirectories()) {
        if (!problems && CopyNames(directory).empty())
            continue;
        std::string problem;
        const bool own = OpenOwnFolders(directory, false, problem);
        if (!problem.empty())
            refused.push_back(problem);
        if (own)
            for (const auto& copy : KeptCopies(directory, refused))
                visit(*copy);
    }
    if (problems)
        *problems = std::move(refused);
}

// Goes with its last handle, which the visit holds.
void Drop(const KeptCopy& copy) { MarkForDeletion(copy.file.get(), true); }

// Puts the original back only onto the file the header names, which must
// still be that file, and only where it holds what the write in place left.
Recovery Recover(const KeptCopy& copy)
{
    const Header& header = copy.header;
    if (copy.headerCutShort || (header.form != Form::Unchecked && !header.proven))
        return Recovery::NotStarted;
    InPlaceFile file;
    const auto isTarget = [&header](HANDLE handle) { return IsSameFile(header, IdentityOfFile(handle)); };
    const std::optional<std::uint64_t> size =
        OpenInPlace(SystemPath(header.target), isTarget, file) == 0 ? SizeOf(file.file.get()) : std::nullopt;
    std::string now;
    if (!size || !ReadFrom(file.file.get(), 0, static_cast<std::size_t>(*size), now))
        return Recovery::Left;
    ProvenBytes proven;
    const bool complete = header.form == Form::Blocks && ProofHolds(copy, &proven);
    std::string unproven;
    if (!complete && !ReadOriginal(copy, unproven))
        return Recovery::Left;
    if (IsNewContent(header, now, complete ? &proven : nullptr))
        return Recovery::WasComplete;
    if (now == (complete ? proven.original : std::string_view(unproven)))
        return Recovery::NotStarted;
    if (!complete)
        return Recovery::Unproven;
    if (!LooksInterrupted(now, proven, header.newSize))
        return Recovery::Changed;
    return OverwriteAndFlush(file.file.get(), proven.original) ? Recovery::Restored : Recovery::Left;
}

// The copies' directory, made when missing; "" with `problem` naming why
// it cannot be used.
std::string OpenCopiesDirectory(std::string& problem)
{
    const std::vector<std::string> directories = StateDirectories();
    if (directories.empty()) {
        problem = ActiveCodePage().FromUtf8(
            "Die Originale haben kein Verzeichnis: der Ordner der lokalen Anwendungsdaten (LOCALAPPDATA) fehlt, "
            "oder sein Name lässt sich in der Codepage nicht schreiben");
        return "";
    }
    if (!OpenOwnFolders(directories.front(), true, problem))
        return "";
    return directories.front();
}

Failure CannotCreateBecause(const std::string& path, const std::string& problem)
{
    return Failure(CannotCreate(path).what() + std::string(": ") + problem);
}

// A new copy in `directory`, held without write sharing; its name in `name`.
HANDLE CreateCopy(const std::string& directory, std::string& name)
{
    for (int tries = 0; tries < 100; ++tries) {
        name = NewTemporaryName();
        const HANDLE file = ::CreateFileW(SystemPath(directory + "\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::vector<std::string> StateDirectories()
{
    const std::string state = LocalStateDirectory();
    if (state.empty())
        return {};
    return {state + "\\kept"};
}

std::vector<std::string> StateDirectoryProblems()
{
    std::vector<std::string> problems;
    VisitKeptCopies([](KeptCopy&) {}, &problems);
    return problems;
}

struct KeptOriginal::Held {
    Handle kept;
};

KeptOriginal::KeptOriginal(const std::string& path, const std::string& target, const FileIdentity& identity,
                           std::string_view original, std::string_view replacement)
    : held_(std::make_unique<Held>())
{
    const CopyTexts texts = CopyTextsFor(target, identity, original, replacement);
    std::string problem;
    const std::string directory = OpenCopiesDirectory(problem);
    if (directory.empty())
        throw CannotCreateBecause(path, problem);
    Handle& kept = held_->kept;
    kept.reset(CreateCopy(directory, name_));
    if (!kept.valid())
        throw CannotCreate(path, LastCause());
    path_ = directory + "\\" + name_;
    dataStart_ = static_cast<std::int64_t>(texts.start.size());
    LARGE_INTEGER at;
    at.QuadPart = texts.proofStart;
    const auto& flush = ActiveFileCalls().flushFileBuffers;
    if (!WriteAll(kept.get(), texts.start) || !WriteAll(kept.get(), original) || !flush(kept.get()) ||
        !::SetFilePointerEx(kept.get(), at, nullptr, FILE_BEGIN) || !WriteAll(kept.get(), texts.proof) ||
        !flush(kept.get())) {
        const int cause = LastCause();
        MarkForDeletion(kept.get(), true);
        kept.reset();
        throw CannotCreate(path, cause);
    }
}

KeptOriginal::~KeptOriginal() = default;

void KeptOriginal::Discard()
{
    if (!held_->kept.valid())
        return;
    const bool marked = MarkForDeletion(held_->kept.get(), true);
    held_->kept.reset();
    if (!marked)
        ::DeleteFileW(SystemPath(path_).c_str());
}

std::optional<std::int64_t> ProvenOriginalStart(const std::string& path)
{
    KeptCopy copy;
    copy.file.reset(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    std::string start;
    if (!copy.file.valid() || ::GetFileType(copy.file.get()) != FILE_TYPE_DISK ||
        !ReadFrom(copy.file.get(), 0, kHeaderMost, start) || !ParseHeader(start, copy.header) ||
        copy.header.form != Form::Blocks || !copy.header.proven || !ProofHolds(copy))
        return std::nullopt;
    return copy.header.dataStart;
}

std::vector<InterruptedWrite> FindInterruptedWrites()
{
    std::vector<InterruptedWrite> found;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (const CopyState state = StateOf(copy); state != CopyState::Unstarted)
            found.push_back({copy.header.target, copy.path, state == CopyState::Complete});
    });
    return found;
}

std::vector<InterruptedWrite> DropUnstartedWrites()
{
    std::vector<InterruptedWrite> dropped;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (StateOf(copy) == CopyState::Unstarted) {
            Drop(copy);
            dropped.push_back({copy.header.target, copy.path});
        }
    });
    return dropped;
}

bool HasInterruptedWrite(const FileIdentity& identity)
{
    bool found = false;
    VisitKeptCopies([&](KeptCopy& copy) {
        if (copy.headerCutShort || !IsSameFile(copy.header, identity))
            return;
        if (StateOf(copy) != CopyState::Unstarted)
            found = true;
        else
            Drop(copy);
    });
    return found;
}

std::vector<RecoveredWrite> RecoverInterruptedWrites()
{
    std::vector<RecoveredWrite> done;
    VisitKeptCopies([&](KeptCopy& copy) {
        const Recovery outcome = Recover(copy);
        if (outcome == Recovery::Restored || outcome == Recovery::WasComplete || outcome == Recovery::NotStarted)
            Drop(copy);
        done.push_back({{copy.header.target, copy.path, outcome != Recovery::Unproven}, outcome});
    });
    return done;
}

}  // namespace wandlo
