// The replacement a prepared write makes beside the file, whole or in pieces.
#include "engine/platform/PreparedWrite.h"

#include "engine/base/Failure.h"
#include "engine/platform/FileAttributes.h"
#include "engine/platform/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace wandlo {

void PreparedWrite::State::DropTemporary()
{
    if (tmpName.empty())
        return;
    if (!named) {
        unnamed.reset(-1);
        ForgetTemporary(tmpEntry);
        named = true;
        tmpName.clear();
        tmpEntry = 0;
        return;
    }
    // Given to the target's owner, the replacement may no longer be ours
    // to remove in a sticky directory (the very rule that refused the
    // rename); taken back, it is.
    bool gone = ::unlinkat(directory.get(), tmpName.c_str(), 0) == 0;
    if (!gone && (errno == EPERM || errno == EACCES) &&
        ::fchownat(directory.get(), tmpName.c_str(), ::geteuid(), static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) == 0)
        gone = ::unlinkat(directory.get(), tmpName.c_str(), 0) == 0;
    // One that stays is left in the record, for a later run to remove.
    if (gone)
        ForgetTemporary(tmpEntry);
    tmpName.clear();
    tmpEntry = 0;
}

int PreparedWrite::State::GiveName()
{
    if (named)
        return 0;
    const int cause = NameRecordedTemporary(unnamed.get(), directory.get(), DirectoryOf(stamp.target), tmpName, tmpEntry);
    if (cause != 0)
        return cause;
    named = true;
    // Its close counts as the write's, as a named replacement's does.
    if (ActiveFileCalls().close(unnamed.release()) != 0) {
        const int closeCause = errno;
        DropTemporary();
        throw StreamWriteError(closeCause);
    }
    return 0;
}

void PreparedWrite::State::TemporaryInPlace()
{
    ForgetTemporary(tmpEntry);
    tmpName.clear();
    tmpEntry = 0;
}

bool OpenReplacement(PreparedWrite::State& s, int original, const struct stat& st, Fd& tmp)
{
    bool unnamed = false;
    tmp.reset(CreateRecordedTemporary(s.directory.get(), DirectoryOf(s.stamp.target), s.tmpName, s.tmpEntry, unnamed));
    s.named = !unnamed;
    if (tmp.get() < 0) {
        s.named = true;
        s.tmpName.clear();
        return false;
    }
    if (!TakeOverAttributes(tmp.get(), original, st, s.tmpMade)) {
        tmp.reset(-1);
        s.DropTemporary();
        return false;
    }
    // The journal records the replacement as it stands once in place.
    if (!s.named)
        s.tmpMade.st_nlink = 1;
    return true;
}

void SyncReplacement(PreparedWrite::State& s, Fd& tmp)
{
    const FileCalls& calls = ActiveFileCalls();
    bool synced = calls.fdatasync(tmp.get()) == 0;
    if (synced && !s.named)
        s.unnamed.reset(tmp.release());
    else
        synced = calls.close(tmp.release()) == 0 && synced;
    if (!synced) {
        const int cause = errno;
        tmp.reset(-1);
        s.DropTemporary();
        throw StreamWriteError(cause);
    }
}

// The usual way, its slow part.
bool MakeReplacement(PreparedWrite::State& s, int original, const struct stat& st)
{
    Fd tmp;
    if (!OpenReplacement(s, original, st, tmp))
        return false;
    if (!WriteAll(tmp.get(), s.bytes)) {
        const int cause = errno;
        tmp.reset(-1);
        s.DropTemporary();
        throw StreamWriteError(cause);
    }
    SyncReplacement(s, tmp);
    return true;
}

namespace {

// The replacement open for reading from its start; -1 when it cannot be.
int OpenForReading(PreparedWrite::State& s, Fd& opened)
{
    if (s.unnamed.get() >= 0)
        return ::lseek(s.unnamed.get(), 0, SEEK_SET) == 0 ? s.unnamed.get() : -1;
    opened.reset(::openat(s.directory.get(), s.tmpName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return opened.get();
}

}  // namespace

void ReadBackReplacement(PreparedWrite::State& s)
{
    Fd opened;
    const int tmp = OpenForReading(s, opened);
    if (tmp < 0 || !ReadUpTo(tmp, static_cast<std::size_t>(s.written.Size()), s.readBack) ||
        s.readBack.size() != s.written.Size())
        throw CannotCreate(s.path, errno);
    s.bytes = s.readBack;
}

PreparedWrite::PreparedWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedWrite::PreparedWrite(PreparedWrite&&) noexcept = default;
PreparedWrite& PreparedWrite::operator=(PreparedWrite&&) noexcept = default;
PreparedWrite::~PreparedWrite() = default;

bool PreparedWrite::Streams() const { return state_->streamed; }

void PreparedWrite::Append(std::string_view piece)
{
    if (!WriteAll(state_->stream.get(), piece)) {
        const int cause = errno;
        state_.reset();
        throw StreamWriteError(cause);
    }
    state_->written.Add(piece);
}

void PreparedWrite::Finish()
{
    try {
        SyncReplacement(*state_, state_->stream);
    } catch (...) {
        state_.reset();
        throw;
    }
}

}  // namespace wandlo
