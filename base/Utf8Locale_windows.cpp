#include "base/Utf8Locale.h"

namespace varno
{
void useUtf8CharacterLocale()
{
    // File names and archive entry names go through the wide-character API on Windows: the C
    // library's character locale converts none of them.
}
} // namespace varno
