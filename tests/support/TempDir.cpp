/*
 * Gives tests temporary directories that are removed with their object, file access by exact
 * bytes, and control of environment variables. TempDir creates its directory on construction, and
 * its members resolve names below it. StateHome points XDG_STATE_HOME at its own path and puts the
 * earlier value back at the end. Set-up errors throw, while clean-up errors are ignored.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace wandlo::test {

#ifdef _WIN32
TempDir::TempDir()
{
    std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path made = base / ("wandlo-test-" + std::to_string(random() % 1000000000));
        // False means the name is already taken, so another is drawn; any other error throws and
        // ends the loop.
        if (std::filesystem::create_directory(made)) {
            path_ = made.string();
            return;
        }
    }
}
#else
TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like one that is not set.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wandlo-test-XXXXXX";
    // mkdtemp replaces the X characters in the buffer itself, so tmpl holds the real name
    // afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}
#endif

TempDir::~TempDir()
{
    // Passed to every call below, since an exception leaving a destructor would terminate the
    // program. Directories get their rights back before the iterator steps into them. Links are
    // left out because is_directory follows them, and the change would reach a directory outside
    // this one.
    std::error_code ignored;
    // Give back write permission that tests took away, so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    // The loop visits only what lies below path_, so the top directory needs its own call, before
    // remove_all.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const
{
    const std::string full = *this / name;
    // Lets a name such as "sub/a.txt" be written without making "sub" first.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    WriteBytes(full, bytes);
    return full;
}

std::string TempDir::MakeDir(const std::string& name) const
{
    const std::string full = *this / name;
    std::filesystem::create_directories(full);
    return full;
}

std::vector<std::string> TempDir::Names(const std::string& sub) const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? path_ : *this / sub))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::string& path)
{
    // Binary mode keeps CR LF as it is on Windows too, where text mode would turn it into LF.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // For an empty file this sets failbit on out, but str still gives the empty string.
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Also catches a failed open, since writing to such a stream leaves it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

#ifdef _WIN32
bool RunningAsRoot() { return false; }
// On Windows an empty value removes the variable instead of setting it to empty.
void SetEnvironment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
void UnsetEnvironment(const char* name) { ::_putenv_s(name, ""); }
#else
// The effective user counts, as root passes the permission checks that some tests rely on.
bool RunningAsRoot() { return ::geteuid() == 0; }
void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnvironment(const char* name) { ::unsetenv(name); }
#endif

StateHome::StateHome()
{
    // Read before the variable is replaced below. Objects alive at the same time have to end in
    // reverse order, or an earlier directory would be put back.
    if (const char* before = std::getenv("XDG_STATE_HOME"))
        before_ = before;
    SetEnvironment("XDG_STATE_HOME", path());
}

StateHome::~StateHome() { SetEnvironment("XDG_STATE_HOME", before_); }

}  // namespace wandlo::test
