// The one step of reading that each system does its own way.
#pragma once

#include <cstddef>
#include <string>

namespace wandlo {

// Appends up to `size` further bytes of the file open as `fd` (fewer at its
// end); CannotOpen(path) with the system's cause when the read fails.
void AppendFromFile(int fd, std::size_t size, std::string& out, const std::string& path);

}  // namespace wandlo
