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
        const std::pair<const char*, const char*> places[] = {{"HOME", ""},
                                                              {"XDG_STATE_HOME", "/.local/state"},
                                                              {"XDG_CONFIG_HOME", "/.config"},
                                                              {"XDG_CACHE_HOME", "/.cache"},
                                                              {"XDG_DATA_HOME", "/.local/share"}};
        for (const auto& [variable, under] : places)
            ::setenv(variable, (dir.path() + under).c_str(), 1);
    }
};
const OwnHome ownHome;

}  // namespace
}  // namespace wandlo::test
