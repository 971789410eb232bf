#include "Quobel.h"

#include <cstddef>

namespace wandlo {

std::string FileBaseName(std::string_view Path)
{
    const std::size_t slash = Path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
    return std::string(name.substr(0, name.find('.')));
}

}  // namespace wandlo
