#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno
{
/** Whether the components of a name from outside may end in a dot. */
enum class TrailingDots
{
    /** Refused, as Windows drops the dot: "a." and "a" are one file there. */
    refused,
    /** Kept: the entries of a container, whose own manifest is ".__manifest__.", map to files of
        the same names. */
    kept
};

/** The file that a relative name from outside (an archive entry, a container entry, a torrent's
    file list, a patch, the page) stands for inside `folder`, or nothing when the name could reach
    anywhere else.

    `relativeName` uses "/" between its components (and the system's own separator, where that
    differs). It is refused when it is empty, starts with a separator, or has an empty, "." or
    ".." component. On every system, since archives and torrents made on Linux reach Windows
    users, it is also refused when a component is a name Windows keeps for a device (CON, PRN,
    AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, also with an extension: "nul.txt"), ends
    in a space or (unless `dots` keeps it) a dot, or holds a colon (a drive such as "C:", or a
    stream of a file). A leading "~" is an ordinary character: the path is joined as text, never
    through `juce::File::getChildFile`, which would read it as the home folder. The joined path
    is checked once more to lie strictly below `folder`.

    No file is touched: symbolic links on disk are not followed here (callers that write through
    links they did not make must check those separately). Any thread. */
std::optional<juce::File> childPath (const juce::File& folder, const juce::String& relativeName,
                                     TrailingDots dots = TrailingDots::refused);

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
bool isSafeRelativeName (const juce::String& relativeName, NameSeparators separators = NameSeparators::system,
                         TrailingDots dots = TrailingDots::refused);

/** True when `name` is a single file name that `childPath` accepts: no separator of any system
    ("/" or "\\") in it. */
bool isSafeFileName (const juce::String& name);

/** The file called `name` directly inside `folder`, or nothing when `name` is no safe file name. */
std::optional<juce::File> childFile (const juce::File& folder, const juce::String& name);
} // namespace varno
