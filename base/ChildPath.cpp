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
} // namespace

bool isSafeRelativeName (const juce::String& relativeName, NameSeparators separators)
{
    if (relativeName.isEmpty() || isSeparator (relativeName[0], separators))
        return false;
#if JUCE_WINDOWS
    if (relativeName.length() >= 2 && relativeName[1] == ':')
        return false; // "C:" and "C:name" are rooted on a drive
#endif

    int start = 0;
    const int length = relativeName.length();
    for (int i = 0; i <= length; ++i)
    {
        if (i < length && ! isSeparator (relativeName[i], separators))
            continue;
        const auto part = relativeName.substring (start, i);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        start = i + 1;
    }
    return true;
}

std::optional<juce::File> childPath (const juce::File& folder, const juce::String& relativeName)
{
    if (folder == juce::File() || ! isSafeRelativeName (relativeName))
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
