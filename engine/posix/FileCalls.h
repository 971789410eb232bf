// The system calls through which file access reaches the disk. A seam for
// tests, which put in calls that fail or stop at a chosen moment; the
// program itself never changes them.
#pragma once

#include <dirent.h>
#include <functional>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace wandlo {

struct FileCalls {
    std::function<ssize_t(int fd, void* data, size_t size)> read;
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<int(int fd)> fdatasync;
    std::function<int(int fd)> close;
    std::function<int(int fromDir, const char* from, int toDir, const char* to)> renameat;
    std::function<dirent*(DIR* directory)> readdir;
    // -1 with errno ENOSYS where the kernel lacks it.
    std::function<int(int directory, const char* path, const open_how& how)> openat2;
    std::function<int(int directory, const char* name, struct stat* st, int flags)> fstatat;
    // The replacement's making (O_TMPFILE, else O_CREAT).
    std::function<int(int directory, const char* name, int flags, mode_t mode)> openat;
};

FileCalls& ActiveFileCalls();
FileCalls SystemFileCalls();

}  // namespace wandlo
