#pragma once

#include <juce_core/juce_core.h>

namespace varno::products::jobErrors
{
// The texts with which the stages of the pipelines fail: the page shows them as the job's error
// (installError, checkError), and an update by patches logs them before it gives way to the full
// archive. `reason` is a service's own text ("CURL: ...", "RAR: ..."); links are given without
// their query.

juce::String cannotWriteTemporaryFile (const juce::File& file);
juce::String checkingDownloadSizeFailed (const juce::String& link, const juce::String& reason);
juce::String downloadFailed (const juce::String& link, const juce::String& reason);
juce::String notATorrentFile (const juce::File& torrentFile);
juce::String torrentingFailed (const juce::String& link, const juce::String& reason);
juce::String extractionFailed (const juce::String& reason);
juce::String missingContainer (const juce::String& name);
juce::String integrityError (const juce::File& container);
/** "Not repaired: <container>": a container a failed repair leaves missing or damaged. */
juce::String notRepaired (const juce::File& container);
/** "Missing after install: <container>": a listed container not in place when the install ended. */
juce::String missingAfterInstall (const juce::File& container);
juce::String installingFailed (const juce::File& installer, const juce::String& reason);
juce::String cannotMove (const juce::File& from, const juce::File& to, const juce::String& reason);
juce::String unsafeEntryName (const juce::String& name);
/** "Cannot install <container>: it belongs to <owner>, which is installed". */
juce::String containerOfAnotherProduct (const juce::File& container, const juce::String& owner);

/** "Not enough space for the temporary file <file> required: <size> available: <size>". */
juce::String notEnoughTemporarySpace (const juce::File& file, juce::int64 required, juce::int64 available);
/** "Not enough space at <folder> required: <size> available: <size>", or with "<download> +
    <install>" as required when the download shares the install folder's volume. */
juce::String notEnoughInstallSpace (const juce::File& folder, juce::int64 download, juce::int64 install,
                                    juce::int64 available, bool sharesVolume);
/** "Error while extracting: <archive> unpacks to <size> (<bytes> bytes), far more than the <bytes>
    bytes the product's files take": an archive that would fill the disk, refused before it is
    extracted. */
juce::String unpacksToMoreThanDeclared (const juce::File& archive, juce::int64 unpacked, juce::int64 declared);

// An update by patches that does not go through.

juce::String patchSizeDiffers (const juce::String& link, juce::int64 size, juce::int64 expected);
juce::String cannotCopy (const juce::File& container, const juce::File& folder);
juce::String patchDoesNotApply (const juce::String& link, const juce::File& container, const juce::String& reason);
juce::String contentDigestDiffers (const juce::File& container, const juce::String& digest,
                                   const juce::String& expected);
} // namespace varno::products::jobErrors
