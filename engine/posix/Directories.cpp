/*
 * Tells whether a directory opens for listing or a path leads to one, links followed, and reads or
 * changes the working directory, which the whole process shares.
 */
#include "engine/files/Directories.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wandlo {

bool IsSearchable(const std::string& directory)
{
    DIR* handle = ::opendir(directory.c_str());
    if (handle)
        ::closedir(handle);
    return handle != nullptr;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// getcwd is asked again with more room until the path fits.
std::string CurrentDirectory()
{
    std::string path(4096, '\0');
    while (!::getcwd(path.data(), path.size())) {
        if (errno != ERANGE)
            return "/";
        path.resize(path.size() * 2);
    }
    // Cuts the zero padding: getcwd ends the path with a zero inside the larger buffer.
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

bool ChangeDirectory(const std::string& directory) { return ::chdir(directory.c_str()) == 0; }

}  // namespace wandlo
