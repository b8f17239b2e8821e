// Importing disk folders into a container directory (Directory::addFromDisk).

#include "fs2/AddOptions.h"
#include "fs2/DiskPath.h"
#include "fs2/Directory.h"
#include "fs2/File.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace varno::fs2
{
namespace
{
// Picks one file's cipher mode. A file is plain (0) when an encryptFilter exists and rejects it,
// or a plainFilter accepts it; otherwise it gets options.cipherMode. With no encryptFilter,
// plainFilter "kick.*" and cipherMode 1, kick.wav gets 0 and notes.txt gets 1.
int modeFor (const juce::File& file, const AddOptions& options)
{
    if (options.encryptFilter != nullptr && ! options.encryptFilter->isFileSuitable (file))
        return 0;
    if (options.plainFilter != nullptr && options.plainFilter->isFileSuitable (file))
        return 0;
    return options.cipherMode;
}

bool import (Directory& directory, const juce::File& folder, const AddOptions& options,
             std::vector<juce::String>& chain, juce::StringArray* problems)
{
    auto problem = [problems] (const juce::String& line)
    {
        if (problems != nullptr)
            problems->add (line);
    };

    // chain holds the canonical paths of the folders now being imported, outermost first; it is
    // pushed here and popped before return.
    chain.push_back (canonicalPath (folder));

    bool complete = true;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto child = entry.getFile();
        const auto name = child.getFileName();
        // Names already present are skipped with no line and do not count as failure.
        if (directory.find (name).get() != nullptr)
            continue;

        if (child.isDirectory())
        {
            if (options.filter != nullptr && ! options.filter->isDirectorySuitable (child))
                continue;

            // Links are followed, so a link to a folder above would lead round in circles.
            const auto target = canonicalPath (child);
            // Only folders on chain are refused, so a link to a sibling is still imported. The
            // check runs only when recursive, because otherwise nothing is entered.
            if (options.recursive && std::find (chain.begin(), chain.end(), target) != chain.end())
            {
                problem ("not adding " + child.getFullPathName() + ": a link leads back to a folder above it");
                continue;
            }

            // The find above has excluded taken names, so the new directory is always linked in.
            auto made = directory.createDirectory (name);
            if (made.get() == nullptr)
            {
                problem ("cannot add the directory " + name);
                complete = false;
                continue;
            }
            if (options.onAdded)
                options.onAdded ("add directory: " + name);
            if (options.recursive)
                complete = import (*made.get(), child, options, chain, problems) && complete;
            continue;
        }

        if (options.filter != nullptr && ! options.filter->isFileSuitable (child))
            continue;
        if (options.excludeFilter != nullptr && options.excludeFilter->isFileSuitable (child))
            continue;

        const int mode = modeFor (child, options);
        // The converter is always called; an empty std::function throws bad_function_call, which
        // the caller sees.
        const auto stored = options.converter (child);
        // Data comes from the converted file, but the entry keeps the disk file's name, and the
        // mode was chosen from the original file.
        if (directory.createFile (name, stored, mode).get() == nullptr)
        {
            problem ("cannot add the file " + child.getFullPathName()
                     + (stored != child ? " (stored from " + stored.getFullPathName() + ")" : juce::String()));
            complete = false;
            continue;
        }

        if (options.onAdded)
            options.onAdded ((mode != 0 ? "add crypted file: " : "add file: ") + name
                             + (stored != child ? " -> " + stored.getFileName() : juce::String()));
    }

    chain.pop_back();
    return complete;
}
} // namespace

bool Directory::addFromDisk (const juce::File& folder, const AddOptions& options, juce::StringArray* problems)
{
    std::vector<juce::String> chain;
    return import (*this, folder, options, chain, problems);
}
} // namespace varno::fs2
