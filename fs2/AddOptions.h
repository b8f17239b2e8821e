#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace varno::fs2
{
/** How Directory::addFromDisk imports a disk folder. */
struct AddOptions
{
    /** Descend into newly added subfolders. */
    bool recursive = false;

    /** When set, told a line per added entry: "add directory: " + name, "add file: " or
        "add crypted file: " + name (followed by " -> " + the stored file's name when the converter
        gave another file). */
    std::function<void (const juce::String& line)> onAdded;

    /** The cipher mode of files selected for encipherment: 0 plain, 1 the container's own cipher,
        2 the file system's data cipher (set it first with FileSystem::setCrypter). */
    int cipherMode = 0;

    /** When set, a folder is added only when its isDirectorySuitable accepts it and a file only when
        its isFileSuitable does. */
    std::shared_ptr<const juce::FileFilter> filter;

    /** When set, files that its isFileSuitable accepts are not added. */
    std::shared_ptr<const juce::FileFilter> excludeFilter;

    /** When set, only files that it accepts are enciphered. */
    std::shared_ptr<const juce::FileFilter> encryptFilter;

    /** When set, files that it accepts are stored plain. */
    std::shared_ptr<const juce::FileFilter> plainFilter;

    /** Maps the disk file found to the disk file whose content is stored (it may return its
        argument). Must not be empty: calling an empty one throws std::bad_function_call. */
    std::function<juce::File (const juce::File&)> converter = [] (const juce::File& file) { return file; };
};
} // namespace varno::fs2
