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

void PreparedWrite::State::TemporaryInPlace()
{
    ForgetTemporary(tmpEntry);
    tmpName.clear();
    tmpEntry = 0;
}

bool OpenReplacement(PreparedWrite::State& s, int original, const struct stat& st, Fd& tmp)
{
    tmp.reset(CreateRecordedTemporary(s.directory.get(), DirectoryOf(s.stamp.target), s.tmpName, s.tmpEntry));
    if (tmp.get() < 0) {
        s.tmpName.clear();
        return false;
    }
    if (!TakeOverAttributes(tmp.get(), original, st) || ::fstat(tmp.get(), &s.tmpMade) != 0) {
        tmp.reset(-1);
        s.DropTemporary();
        return false;
    }
    return true;
}

void SyncReplacement(PreparedWrite::State& s, Fd& tmp)
{
    const FileCalls& calls = ActiveFileCalls();
    if (calls.fdatasync(tmp.get()) != 0 || calls.close(tmp.release()) != 0) {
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

void ReadBackReplacement(PreparedWrite::State& s)
{
    Fd tmp(::openat(s.directory.get(), s.tmpName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (tmp.get() < 0 || !ReadUpTo(tmp.get(), static_cast<std::size_t>(s.written.Size()), s.readBack) ||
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
