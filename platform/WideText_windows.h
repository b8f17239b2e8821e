#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <windows.h>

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

/** The system's text for an error code, in the user's default language, as the system gives it
    (with its line break); empty when the system has none. */
inline juce::String systemMessage (DWORD error)
{
    LPWSTR text = nullptr;
    const auto length = FormatMessageW (
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID (LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR> (&text), 0, nullptr);
    juce::String message;
    if (length > 0 && text != nullptr)
        message = juce::String (text, (size_t) length);
    LocalFree (text);
    return message;
}
} // namespace varno::platform
