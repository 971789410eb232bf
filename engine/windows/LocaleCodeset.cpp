/*
 * Names the system's ANSI code page as a codeset: 1252 gives "CP1252".
 */
#include "engine/base/CodePage.h"

#include <windows.h>

namespace wandlo {

std::string LocaleCodeset() { return "CP" + std::to_string(::GetACP()); }

}  // namespace wandlo
