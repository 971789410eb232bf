// Failures are exceptions that carry the German message the user sees.
#pragma once

#include <cerrno>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wandlo {

// Causes beyond errno, from the Windows calls: a file another program holds
// open without sharing it, and any other Windows error, by its number
// above the base.
constexpr int kLockedByOtherProgram = 0x10000;
constexpr int kWindowsErrorBase = 0x20000;
// A file that is no longer the one read: ESTALE, which the Windows C
// library lacks.
#ifdef ESTALE
constexpr int kChangedSinceRead = ESTALE;
#else
constexpr int kChangedSinceRead = 0x10001;
#endif

class Failure : public std::runtime_error {
public:
    // `cause` is the errno of the system call that failed, 0 when there is
    // none; the window shows only the message, wandlo-run names the cause.
    explicit Failure(const std::string& message, int cause = 0) : std::runtime_error(message), cause_(cause) {}
    // A message that names a path: `before` and `after` in the code page,
    // the path's bytes as they are.
    Failure(std::string_view before, const std::string& path, std::string_view after, int cause = 0)
        : std::runtime_error(std::string(before) + path + std::string(after)), cause_(cause), path_(path),
          pathAt_(before.size())
    {
    }
    int Cause() const { return cause_; }
    // The path the message names, "" for none, and where in the message it
    // stands, for a caller that shows paths in its own way.
    const std::string& Path() const { return path_; }
    std::size_t PathAt() const { return pathAt_; }

private:
    int cause_;
    std::string path_;
    std::size_t pathAt_ = 0;
};

// The messages, in the active code page (a path is put in as it is).
Failure CannotOpen(const std::string& path, int cause = 0);
Failure CannotCreate(const std::string& path, int cause = 0);
Failure StreamWriteError(int cause = 0);
Failure ListIndexOutOfBounds(std::size_t index);
Failure OutOfMemory();
Failure ListNamedLikeCompanion(const std::string& path);
Failure LineEndsWouldJoin(const std::string& path);
Failure CannotKeep(const std::string& path, int cause = 0);

// Throws ListIndexOutOfBounds unless index < count.
void CheckListIndex(std::size_t index, std::size_t count);

// The cause of a failed call in German; "" for 0. `reading` tells a file
// that could not be read from one that could not be written.
std::string CauseText(int cause, bool reading);

// The message of whatever was thrown; memory exhaustion becomes
// "Zu wenig Arbeitsspeicher".
std::string MessageOf(std::exception_ptr error);

// A message as the error box shows it: a full stop is added when its last
// character has a higher code than ".".
std::string WithFullStop(std::string message);

}  // namespace wandlo
