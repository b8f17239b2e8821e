#pragma once

namespace varno
{
/** Sets the C library's character locale (LC_CTYPE) from the environment (LC_ALL, LC_CTYPE, LANG),
    and to C.UTF-8 when the environment names none, a missing one, or one whose character set is
    not UTF-8. File names on Linux are UTF-8 and archive entry names are Unicode: libraries that
    convert names through the C library (the UnRAR library among them) would cut or refuse every
    name outside ASCII in the "C" locale a program starts in. The other categories stay "C", so
    numbers are printed and read the same everywhere.

    Call first thing in main, before any other thread starts (setlocale is not thread-safe). On
    Windows it does nothing: names go through the wide-character API there. */
void useUtf8CharacterLocale();
} // namespace varno
