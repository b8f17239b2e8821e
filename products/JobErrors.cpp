/*
 * Builds the job error texts by joining fixed wording with full paths, links, service reasons and
 * sizes. Paths come from one helper and sizes from transfer::describeSize. The missing-container
 * and oversized-archive texts are wrapped in the extraction wording, so they begin with "Error
 * while extracting: ".
 */
#include "products/JobErrors.h"

#include "transfer/DescribeSize.h"

namespace varno::products::jobErrors
{
namespace
{
// Full path name of a file, so every text names files the same way.
juce::String pathOf (const juce::File& file)
{
    return file.getFullPathName();
}
} // namespace

juce::String cannotWriteTemporaryFile (const juce::File& file)
{
    return "Cannot write temporary file " + pathOf (file);
}

// Link and reason are inserted as passed, the reason after a colon, as in the download and torrent
// texts below.
juce::String checkingDownloadSizeFailed (const juce::String& link, const juce::String& reason)
{
    return "Error while checking download size " + link + ": " + reason;
}

juce::String downloadFailed (const juce::String& link, const juce::String& reason)
{
    return "Error while downloading " + link + ": " + reason;
}

juce::String notATorrentFile (const juce::File& torrentFile)
{
    return "Error while checking torrent download size " + pathOf (torrentFile) + ": not a torrent file";
}

juce::String torrentingFailed (const juce::String& link, const juce::String& reason)
{
    return "Error while torrenting " + link + ": " + reason;
}

juce::String extractionFailed (const juce::String& reason)
{
    return "Error while extracting: " + reason;
}

// Example: name "Strings.dat" gives "Error while extracting: Missing file: Strings.dat".
juce::String missingContainer (const juce::String& name)
{
    return extractionFailed ("Missing file: " + name);
}

juce::String integrityError (const juce::File& container)
{
    return "Integrity Error file: " + pathOf (container);
}

juce::String notRepaired (const juce::File& container)
{
    return "Not repaired: " + pathOf (container);
}

juce::String missingAfterInstall (const juce::File& container)
{
    return "Missing after install: " + pathOf (container);
}

juce::String installingFailed (const juce::File& installer, const juce::String& reason)
{
    return "Error while installing " + pathOf (installer) + ": " + reason;
}

// The reason closes this text in parentheses, where the other texts end with a colon and the
// reason.
juce::String cannotMove (const juce::File& from, const juce::File& to, const juce::String& reason)
{
    return "Cannot move " + pathOf (from) + " to " + pathOf (to) + " (" + reason + ")";
}

juce::String unsafeEntryName (const juce::String& name)
{
    return "Unsafe entry name: " + name;
}

juce::String containerOfAnotherProduct (const juce::File& container, const juce::String& owner)
{
    return "Cannot install " + pathOf (container) + ": it belongs to " + owner + ", which is installed";
}

juce::String notEnoughTemporarySpace (const juce::File& file, juce::int64 required, juce::int64 available)
{
    return "Not enough space for the temporary file " + pathOf (file)
           + " required: " + transfer::describeSize (required) + " available: " + transfer::describeSize (available);
}

juce::String notEnoughInstallSpace (const juce::File& folder, juce::int64 download, juce::int64 install,
                                    juce::int64 available, bool sharesVolume)
{
    // When the download and the install share a volume, both sizes are shown joined by " + ",
    // since the same free space must hold both; otherwise only the install size counts against
    // this folder.
    const auto required = sharesVolume ? transfer::describeSize (download) + " + " + transfer::describeSize (install)
                                       : transfer::describeSize (install);
    return "Not enough space at " + pathOf (folder) + " required: " + required
           + " available: " + transfer::describeSize (available);
}

juce::String unpacksToMoreThanDeclared (const juce::File& archive, juce::int64 unpacked, juce::int64 declared)
{
    // The unpacked size appears twice, described and as an exact byte count, while the declared
    // size appears only in bytes.
    return extractionFailed (pathOf (archive) + " unpacks to " + transfer::describeSize (unpacked) + " ("
                             + juce::String (unpacked) + " bytes), far more than the " + juce::String (declared)
                             + " bytes the product's files take");
}

// Starts lower-case, as do the other patch texts below, which carry no stage prefix.
juce::String patchSizeDiffers (const juce::String& link, juce::int64 size, juce::int64 expected)
{
    return "the patch " + link + " has " + juce::String (size) + " bytes, not the " + juce::String (expected)
           + " the page gave";
}

juce::String cannotCopy (const juce::File& container, const juce::File& folder)
{
    return "cannot copy " + pathOf (container) + " to " + pathOf (folder);
}

juce::String patchDoesNotApply (const juce::String& link, const juce::File& container, const juce::String& reason)
{
    return "the patch " + link + " does not apply to " + pathOf (container) + ": " + reason;
}

// Both digests appear as given, the one found first and the expected one last.
juce::String contentDigestDiffers (const juce::File& container, const juce::String& digest,
                                   const juce::String& expected)
{
    return "the patched " + pathOf (container) + " has the content digest " + digest + ", not " + expected;
}
} // namespace varno::products::jobErrors
