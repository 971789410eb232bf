// A temporary directory for a test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace wandlo::test {

// What the system's paths put between a directory and its names.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

    // Writes `bytes` to name (relative to the directory), making parent directories.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string MakeDir(const std::string& name) const;
    // Names in the directory (not recursive), sorted, without "." and "..".
    std::vector<std::string> Names(const std::string& sub = "") const;

private:
    std::string path_;
};

// A temporary directory that is $XDG_STATE_HOME while it lives, so that
// the journal and the kept originals of a test are its own.
class StateHome : public TempDir {
public:
    StateHome();
    ~StateHome();

private:
    std::string before_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool RunningAsRoot();
// The process's environment, on every system.
void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);

}  // namespace wandlo::test
