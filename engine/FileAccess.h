// Whole-file reading and writing. Writing never leaves a target truncated or
// half written: the new content goes to a temporary file beside the target,
// which then replaces it; whatever fails, the target keeps its old bytes and
// no temporary file is left.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace wandlo {

class ReplacementJournal;

// All bytes of a regular file; CannotOpen for anything else or on failure.
std::string ReadWholeFile(const std::string& path);

// Replaces the file's content. A symbolic link stays and its final target
// gets the content; permission bits, owner (as root) and extended attributes
// are kept; a file with several hard links is written in place and restored
// on failure. CannotCreate when the file cannot be written (also when no one
// has write permission on it), StreamWriteError when the data cannot be
// stored. A journal, when given, keeps the original right before it is
// replaced; a file the journal cannot keep is not replaced.
void WriteWholeFile(const std::string& path, std::string_view bytes, ReplacementJournal* journal = nullptr);

// Names an existing file that is not a directory.
bool IsExistingFile(const std::string& path);

// The calls through which writing reaches the system, so that tests can make
// them fail.
struct WriteCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};
WriteCalls& ActiveWriteCalls();
const WriteCalls& SystemWriteCalls();

}  // namespace wandlo
