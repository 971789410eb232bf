// Built into every test program: the program and the programs it starts
// find their home, their settings, caches and state (the journal and the
// kept originals among them) in a temporary directory of its own, never
// in the user's.
#include "support/TempDir.h"

#include <cstdlib>
#include <utility>

namespace wandlo::test {
namespace {

struct OwnHome {
    TempDir dir;
    OwnHome()
    {
#ifdef _WIN32
        const std::pair<const char*, const char*> places[] = {{"USERPROFILE", ""},
                                                              {"LOCALAPPDATA", "\\AppData\\Local"},
                                                              {"APPDATA", "\\AppData\\Roaming"}};
#else
        const std::pair<const char*, const char*> places[] = {{"HOME", ""},
                                                              {"XDG_STATE_HOME", "/.local/state"},
                                                              {"XDG_CONFIG_HOME", "/.config"},
                                                              {"XDG_CACHE_HOME", "/.cache"},
                                                              {"XDG_DATA_HOME", "/.local/share"}};
#endif
        for (const auto& [variable, under] : places)
            SetEnvironment(variable, dir.path() + under);
    }
};
const OwnHome ownHome;

}  // namespace
}  // namespace wandlo::test
