#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace varno::platform
{
/** The text as UTF-16 for a Win32 call. The toolkit converts a string by writing the UTF-16 form into
    the string object's own buffer, so two threads converting one shared object (a folder every job
    is given) would race: the conversion is made on a copy of the caller's string, which gets a
    buffer of its own when it converts. Any thread. */
inline std::wstring wide (const juce::String& text)
{
    const juce::String copy (text);
    return copy.toWideCharPointer();
}
} // namespace varno::platform
