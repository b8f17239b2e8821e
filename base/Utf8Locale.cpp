/*
 * Uses the environment's character locale when its character set is UTF-8; otherwise tries
 * C.UTF-8, then C.utf8.
 */
#include "base/Utf8Locale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace varno
{
void useUtf8CharacterLocale()
{
    if (std::setlocale (LC_CTYPE, "") != nullptr && std::strcmp (nl_langinfo (CODESET), "UTF-8") == 0)
        return;
    if (std::setlocale (LC_CTYPE, "C.UTF-8") == nullptr)
        std::setlocale (LC_CTYPE, "C.utf8");
}
} // namespace varno
