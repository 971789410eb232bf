#include "Quobel.h"

#include <cstring>

namespace wandlo {

std::size_t PosExact(std::string_view SubStr, std::string_view S)
{
    if (SubStr.empty() || S.empty() || SubStr.size() > S.size())
        return 0;
    const void* hit = memmem(S.data(), S.size(), SubStr.data(), SubStr.size());
    return hit ? static_cast<const char*>(hit) - S.data() + 1 : 0;
}

std::size_t PosIgnoreCase(std::string_view SubStr, std::string_view S, const CaseMapping& mapping)
{
    std::string lowSub(SubStr);
    std::string lowS(S);
    mapping.ToLower(lowSub.data(), lowSub.size());
    mapping.ToLower(lowS.data(), lowS.size());
    return PosExact(lowSub, lowS);
}

std::string FileBaseName(std::string_view Path)
{
    const std::size_t slash = Path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
    return std::string(name.substr(0, name.find('.')));
}

}  // namespace wandlo
