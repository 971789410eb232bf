/*
 * Takes the file name out of a path and cuts it at the first dot.
 */
#include "Quobel.h"

#include <cstddef>

namespace wandlo {
namespace {

// What ends a path's directory part.
#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/:";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::string FileBaseName(std::string_view Path)
{
    const std::size_t slash = Path.find_last_of(kSeparators);
    std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
    // Without a dot find gives npos, and substr keeps the whole name.
    return std::string(name.substr(0, name.find('.')));
}

}  // namespace wandlo
