#include "engine/files/TemporaryRecords.h"

namespace wandlo {

// A replacement on Windows is marked for deletion from its making until it
// takes its file's place, so the system removes it when a killed run's
// handles close: no run leaves one behind, and there is nothing to remove.
std::vector<std::string> RemoveStaleTemporaries() { return {}; }

}  // namespace wandlo
