#include "base/ChildPath.h"

namespace varno
{
namespace
{
bool isSeparator (juce::juce_wchar c, NameSeparators separators = NameSeparators::system)
{
    return c == '/' || c == (juce::juce_wchar) juce::File::getSeparatorChar()
           || (separators == NameSeparators::slashAndBackslash && c == '\\');
}

// The names Windows keeps for its devices, whatever follows a dot: "nul.txt" opens the null
// device there, not a file. The superscript digits count as digits for the serial and printer
// ports.
bool isDeviceName (const juce::String& component)
{
    const auto stem = component.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    if (stem.length() != 4 || ! (stem.startsWith ("COM") || stem.startsWith ("LPT")))
        return false;
    const auto digit = stem[3];
    return (digit >= '1' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

// A component Windows cannot hold as it stands: a device name, a name ending in a space or (unless
// kept) a dot, which Windows drops ("a." and "a " are the file "a" there), and a colon (a drive,
// or a stream of a file).
bool isWindowsUnsafe (const juce::String& component, TrailingDots dots)
{
    return isDeviceName (component) || component.endsWithChar (' ')
           || (dots == TrailingDots::refused && component.endsWithChar ('.')) || component.containsChar (':');
}
} // namespace

bool isSafeRelativeName (const juce::String& relativeName, NameSeparators separators, TrailingDots dots)
{
    if (relativeName.isEmpty() || isSeparator (relativeName[0], separators))
        return false;
    int start = 0;
    const int length = relativeName.length();
    for (int i = 0; i <= length; ++i)
    {
        if (i < length && ! isSeparator (relativeName[i], separators))
            continue;
        const auto part = relativeName.substring (start, i);
        if (part.isEmpty() || part == "." || part == ".." || isWindowsUnsafe (part, dots))
            return false;
        start = i + 1;
    }
    return true;
}

std::optional<juce::File> childPath (const juce::File& folder, const juce::String& relativeName, TrailingDots dots)
{
    if (folder == juce::File() || ! isSafeRelativeName (relativeName, NameSeparators::system, dots))
        return std::nullopt;

    auto text = relativeName;
    if (juce::File::getSeparatorChar() != '/')
        text = text.replaceCharacter ('/', juce::File::getSeparatorChar());

    const juce::File child (folder.getFullPathName() + juce::File::getSeparatorString() + text);
    if (! child.isAChildOf (folder))
        return std::nullopt;
    return child;
}

bool isSafeFileName (const juce::String& name)
{
    return isSafeRelativeName (name) && ! name.containsAnyOf ("/\\");
}

std::optional<juce::File> childFile (const juce::File& folder, const juce::String& name)
{
    if (! isSafeFileName (name))
        return std::nullopt;
    return childPath (folder, name);
}
} // namespace varno
