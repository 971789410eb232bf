/*
 * Reads the environment locale's codeset without setting the process's locale; empty when
 * newlocale fails.
 */
#include "engine/base/CodePage.h"

#include <langinfo.h>
#include <locale.h>

namespace wandlo {

std::string LocaleCodeset()
{
    std::string codeset;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        // Copied, since freelocale may invalidate the text.
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    return codeset;
}

}  // namespace wandlo
