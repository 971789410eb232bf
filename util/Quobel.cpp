#include "Quobel.h"

namespace wandlo {
namespace {

// What ends a path's directory part.
#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/:";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::size_t PosExact(std::string_view SubStr, std::string_view S)
{
    if (SubStr.empty() || S.empty() || SubStr.size() > S.size())
        return 0;
    const std::size_t hit = S.find(SubStr);
    return hit == std::string_view::npos ? 0 : hit + 1;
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
    const std::size_t slash = Path.find_last_of(kSeparators);
    std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
    return std::string(name.substr(0, name.find('.')));
}

}  // namespace wandlo
