/*
 * Holds the local folders and the trimmed mirror address, and answers from them, only by looking,
 * where an archive of a given name would be found. findLocal and mirrorLink both refuse a name
 * that is not a single safe file name, through base/ChildPath. The two text methods supply what
 * messages print.
 */
#include "products/ArchiveSources.h"

#include "base/ChildPath.h"
#include "products/JobFiles.h"
#include "settings/AppSettings.h"

namespace varno::products
{
ArchiveSources::ArchiveSources (juce::Array<juce::File> folders, juce::String mirror)
    : localFolders (std::move (folders)), mirrorUrl (mirror.trim())
{}

ArchiveSources ArchiveSources::fromSettings (const AppSettings& settings)
{
    return ArchiveSources (settings.getLocalSources(), settings.getMirrorUrl());
}

std::optional<juce::File> ArchiveSources::findLocal (const juce::String& fileName, juce::int64 length) const
{
    for (const auto& folder : localFolders)
    {
        const auto file = varno::childFile (folder, fileName);
        if (! file.has_value() || ! file->existsAsFile())
            continue;
        // A length below 0 takes the first existing file of the name; otherwise a file of another
        // length is passed over and later folders are still searched.
        if (length < 0 || file->getSize() == length)
            return file;
    }
    return std::nullopt;
}

std::optional<juce::URL> ArchiveSources::mirrorLink (const juce::String& fileName) const
{
    if (mirrorUrl.isEmpty() || ! varno::isSafeFileName (fileName))
        return std::nullopt;
    const auto separator = mirrorUrl.endsWithChar ('/') ? "" : "/";
    return juce::URL (mirrorUrl + separator + juce::URL::addEscapeChars (fileName, false));
}

juce::String ArchiveSources::mirrorError() const
{
    if (mirrorUrl.isEmpty())
        return {};
    return refusedLinkError (mirrorUrl);
}

juce::String ArchiveSources::describeLocalFolders() const
{
    juce::StringArray paths;
    for (const auto& folder : localFolders)
        paths.add (folder.getFullPathName());
    return paths.joinIntoString (", ");
}
} // namespace varno::products
