// Helpers of the project files: the base name that their paths share.
#pragma once

#include <string>
#include <string_view>

namespace wandlo {

// The name part of Path (after its last "/") cut at its first ".".
std::string FileBaseName(std::string_view Path);

}  // namespace wandlo
