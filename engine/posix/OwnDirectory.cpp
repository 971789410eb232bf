#include "engine/files/OwnDirectory.h"

#include "engine/base/CodePage.h"
#include "engine/base/Failure.h"
#include "engine/platform/PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <vector>

namespace wandlo {
namespace {

// Links among the directories above the own ones that are followed
// before the directory is refused.
constexpr int kMostLinks = 40;

std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start && path.compare(start, slash - start, ".") != 0)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string Said(std::string_view before, const std::string& path, std::string_view after)
{
    const CodePage& cp = ActiveCodePage();
    return cp.FromUtf8(before) + path + cp.FromUtf8(after);
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is wrong with a directory `st` describes: "" when nothing. One of
// the program's own must belong to this user; one above them may belong
// to root and, when sticky, be writable by others.
std::string DirectoryProblem(const std::string& path, const struct stat& st, bool own)
{
    if (!S_ISDIR(st.st_mode))
        return Said("", path, " ist kein Verzeichnis");
    if (st.st_uid != ::geteuid() && (own || st.st_uid != 0))
        return Said("Verzeichnis ", path,
                    " gehört einem anderen Benutzer (UID " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & 022) != 0 && (own || (st.st_mode & S_ISVTX) == 0))
        return Said("Verzeichnis ", path, " ist für andere beschreibbar (Modus " + ModeText(st.st_mode) + ")");
    return "";
}

std::string CannotOpenDirectory(const std::string& path, int cause)
{
    return Said("Verzeichnis ", path, " kann nicht geöffnet werden: ") + CauseText(cause, true);
}

std::string CannotMakeDirectory(const std::string& path, int cause)
{
    return Said("Verzeichnis ", path, " kann nicht angelegt werden: ") + CauseText(cause, false);
}

// Opens `name` in `dir` without following a link, made first when
// missing and `make` is set; -1 with errno set.
int OpenStep(int dir, const std::string& name, bool make)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(dir, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT || !make)
        return fd;
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(dir, name.c_str(), kFlags);
}

// Whether `name` in `dir` is a link; `st` describes the link itself.
bool IsLink(int dir, const std::string& name, struct stat& st)
{
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Whoever owns a link may turn it elsewhere at any time, in a sticky
// directory too: only the user's own links and root's are followed.
std::string LinkProblem(const std::string& path, const struct stat& st)
{
    if (st.st_uid == ::geteuid() || st.st_uid == 0)
        return "";
    return Said("Symbolische Verknüpfung ", path,
                " gehört einem anderen Benutzer (UID " + std::to_string(st.st_uid) + "), der sie umlenken könnte");
}

// What the link `name` in `dir` holds, or "" with errno set.
std::string LinkText(int dir, const std::string& name)
{
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, name.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return "";
    }
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

int OpenOwnDirectory(const std::string& path, std::size_t owned, bool make, std::string& problem)
{
    problem.clear();
    std::vector<std::string> parts = Components(path);
    if (path.empty() || path[0] != '/' || parts.size() < owned) {
        problem = Said("Verzeichnis ", path, " ist kein absoluter Pfad");
        return -1;
    }
    for (int links = 0; links <= kMostLinks; ++links) {
        Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
            problem = CannotOpenDirectory("/", errno);
            return -1;
        }
        if (!(problem = DirectoryProblem("/", st, false)).empty())
            return -1;
        std::string at;
        bool followed = false;
        for (std::size_t i = 0; i < parts.size() && !followed; ++i) {
            const bool own = i + owned >= parts.size();
            const std::string next = at + "/" + parts[i];
            const int fd = OpenStep(dir.get(), parts[i], make);
            if (fd < 0) {
                const int cause = errno;
                struct stat link;
                if (IsLink(dir.get(), parts[i], link)) {
                    if (own) {
                        problem = Said("Verzeichnis ", next, " ist eine symbolische Verknüpfung");
                        return -1;
                    }
                    if (!(problem = LinkProblem(next, link)).empty())
                        return -1;
                    // Above the own directories a link is taken for what it
                    // holds, one link at a time, so that each one on the way
                    // is met and checked here.
                    const std::string text = LinkText(dir.get(), parts[i]);
                    if (text.empty()) {
                        problem = CannotOpenDirectory(next, errno);
                        return -1;
                    }
                    std::vector<std::string> rest = Components(text[0] == '/' ? text : at + "/" + text);
                    rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
                    parts = std::move(rest);
                    followed = true;
                    continue;
                }
                if (make)
                    problem = CannotMakeDirectory(path, cause);
                else if (cause != ENOENT)
                    problem = CannotOpenDirectory(next, cause);
                return -1;
            }
            dir.reset(fd);
            if (::fstat(dir.get(), &st) != 0) {
                problem = CannotOpenDirectory(next, errno);
                return -1;
            }
            if (!(problem = DirectoryProblem(next, st, own)).empty())
                return -1;
            at = next;
        }
        if (!followed)
            return dir.release();
    }
    problem = CannotOpenDirectory(path, ELOOP);
    return -1;
}

std::string OwnFileProblem(const std::string& path, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return Said("", path, " ist keine gewöhnliche Datei");
    if (st.st_uid != ::geteuid())
        return Said("Datei ", path, " gehört einem anderen Benutzer (UID " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & 022) != 0)
        return Said("Datei ", path, " ist für andere beschreibbar (Modus " + ModeText(st.st_mode) + ")");
    return "";
}

}  // namespace wandlo
