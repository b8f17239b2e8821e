#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno
{
/** The file that a relative name from outside (an archive entry, a container entry, a torrent's
    file list, a patch, the page) stands for inside `folder`, or nothing when the name could reach
    anywhere else.

    `relativeName` uses "/" between its components (and the system's own separator, where that
    differs). It is refused when it is empty, starts with a separator (or, on Windows, a drive such as "C:"), or has an
    empty, "." or ".." component. A leading "~" is an ordinary character: the path is joined as
    text, never through `juce::File::getChildFile`, which would read it as the home folder. The
    joined path is checked once more to lie strictly below `folder`.

    No file is touched: symbolic links on disk are not followed here (callers that write through
    links they did not make must check those separately). Any thread. */
std::optional<juce::File> childPath (const juce::File& folder, const juce::String& relativeName);

/** Which characters separate the components of a name from outside. */
enum class NameSeparators
{
    /** "/" and the system's own separator (a backslash is an ordinary character on Linux). */
    system,
    /** "/" and the backslash whatever the system: names that Windows programs made (archives,
        containers). */
    slashAndBackslash
};

/** The same check on the name alone: true when `childPath` would accept it for any folder. With
    NameSeparators::slashAndBackslash a backslash also separates components, so "a\..\b" is refused
    on every system. */
bool isSafeRelativeName (const juce::String& relativeName, NameSeparators separators = NameSeparators::system);

/** True when `name` is a single file name that `childPath` accepts: no separator of any system
    ("/" or "\\") in it. */
bool isSafeFileName (const juce::String& name);

/** The file called `name` directly inside `folder`, or nothing when `name` is no safe file name. */
std::optional<juce::File> childFile (const juce::File& folder, const juce::String& name);
} // namespace varno
