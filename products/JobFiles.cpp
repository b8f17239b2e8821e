/*
 * Builds, parses and deletes the files that a product's job keeps in the temporary folder. Every
 * name that comes from the page or a link goes through `safeChild` or `safeFileChild`. These give
 * what `varno::childPath` or `varno::childFile` accept, or an empty File. `productTempFile`,
 * `patchTempFile` and `torrentFolder` all start their names with the product id, and
 * `productsWithTemporaryFiles` reads that id back. Deleting goes through `isTemporaryFile`, so
 * only paths inside the temporary folder are removed.
 */
#include "products/JobFiles.h"

#include "base/ChildPath.h"
#include "products/FileCalls.h"
#include "products/JobErrors.h"
#include "products/ProductObject.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
juce::File safeChild (const juce::File& folder, const juce::String& name)
{
    // `value_or` turns a refused name into the empty File that callers compare against
    // `juce::File()`.
    return varno::childPath (folder, name).value_or (juce::File());
}

juce::File safeFileChild (const juce::File& folder, const juce::String& name)
{
    return varno::childFile (folder, name).value_or (juce::File());
}

juce::String unsafeNameError (const juce::StringArray& names)
{
    // Stops at the first unsafe name, so the error names only that one. An empty array gives an
    // empty string.
    for (const auto& name : names)
        if (! varno::isSafeRelativeName (name))
            return jobErrors::unsafeEntryName (name);
    return {};
}

juce::String downloadName (const juce::URL& url)
{
    const auto name = productObject::fileNameOfLink (url);
    // A link whose last segment fails `isSafeFileName` falls back to the fixed "download". The
    // product id prefix then still keeps different products apart.
    return varno::isSafeFileName (name) ? name : juce::String ("download");
}

juce::File productTempFile (const juce::File& temporaryFolder, juce::int64 productId, const juce::URL& url)
{
    return safeChild (temporaryFolder, juce::String (productId) + "-" + downloadName (url));
}

juce::File patchTempFile (const juce::File& temporaryFolder, juce::int64 productId, int place, const juce::URL& url)
{
    // For example, product 42, place 3 and a link ending in "bank.zip" give "42-patch3-bank.zip".
    // `productsWithTemporaryFiles` reads 42 back from that name.
    return safeChild (temporaryFolder,
                      juce::String (productId) + "-patch" + juce::String (place) + "-" + downloadName (url));
}

juce::File torrentFolder (const juce::File& temporaryFolder, juce::int64 productId)
{
    // "<id>-..." names the downloads and patches: a folder named with a dot is none of them.
    return safeChild (temporaryFolder, juce::String (productId) + ".transfer");
}

std::set<juce::int64> productsWithTemporaryFiles (const juce::File& temporaryFolder)
{
    std::set<juce::int64> products;
    for (const auto& entry :
         juce::RangedDirectoryIterator (temporaryFolder, false, "*", juce::File::findFilesAndDirectories))
    {
        // The id is the text before the first "-" or "." that follows its first character (an
        // id may be negative), written as the id's own text is.
        const auto name = entry.getFile().getFileName();
        // Searching from the second character lets a leading minus belong to the id. For
        // "-7-x.zip", the search finds "-" at index 1 of "7-x.zip", so end is 1 and idText is
        // "-7".
        const auto end = name.substring (1).indexOfAnyOf ("-.");
        // A name with no "-" or "." after its first character, such as "notes", names no product
        // and is skipped.
        if (end < 0)
            continue;
        const auto idText = name.substring (0, end + 1);
        const auto id = idText.getLargeIntValue();
        // The round trip keeps only exact id text. "007-a" parses to 7, whose text "7" differs, so
        // it is dropped.
        if (juce::String (id) == idText)
            products.insert (id);
    }
    return products;
}

void deleteTorrentDownload (const juce::File& temporaryFolder, juce::int64 productId, const juce::URL& torrentLink)
{
    // An empty link names no .torrent file, so only the transfer folder is removed.
    if (! torrentLink.isEmpty())
        deleteTemporaryFiles ({ productTempFile (temporaryFolder, productId, torrentLink) }, temporaryFolder);
    // The check keeps `deleteRecursively` off an empty File (a refused name) and off anything
    // outside the temporary folder. The false argument stops it from following symbolic links.
    if (const auto folder = torrentFolder (temporaryFolder, productId); isTemporaryFile (folder, temporaryFolder))
        folder.deleteRecursively (false);
}

juce::String refusedLinkError (const juce::String& link)
{
    const juce::URL url (link);
    // The scheme is lower-cased, so "HTTPS" passes. A link with no scheme gets the error.
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme == "http" || scheme == "https")
        return {};
    // The query is left out of the message.
    return "Refused link " + productObject::linkWithoutQuery (url) + ": only http and https links are accepted";
}

bool isTemporaryFile (const juce::File& file, const juce::File& temporaryFolder)
{
    // An unset (empty) temporary folder contains nothing, so every file counts as outside it.
    return temporaryFolder != juce::File() && file.isAChildOf (temporaryFolder);
}

void deleteTemporaryFiles (const juce::Array<juce::File>& files, const juce::File& temporaryFolder)
{
    for (const auto& file : files)
    {
        // Empty Files are what `safeChild` gives for refused names. They are skipped without a
        // warning.
        if (file == juce::File())
            continue;
        // A real directory is refused, but a symbolic link to one is removed as a link.
        if (! isTemporaryFile (file, temporaryFolder) || (file.isDirectory() && ! file.isSymbolicLink()))
        {
            spdlog::warn ("Not deleting {}: not a file in the temporary folder {}",
                          file.getFullPathName().toStdString(), temporaryFolder.getFullPathName().toStdString());
            continue;
        }
        removeFileOrLink (file); // a link goes, never what it points at
        // Walks upward from the deleted file. `deleteFile` fails on a folder that still holds
        // something, which ends the walk. The temporary folder itself is never reached, because it
        // is not a child of itself.
        for (auto folder = file.getParentDirectory(); folder.isAChildOf (temporaryFolder);
             folder = folder.getParentDirectory())
            if (! folder.deleteFile()) // only empty folders go
                break;
    }
}
} // namespace varno::products
