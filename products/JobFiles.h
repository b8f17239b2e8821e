#pragma once

#include "products/Job.h"

#include <set>

namespace varno::products
{
/** Files of a job, named so that nothing the page or a link says reaches outside its folder.

    `safeChild` gives the file that `name` (a relative name from the page or a link) stands for
    inside `folder`, mapped by `varno::childPath` (a leading "~" is a literal name), and an empty
    File when that refuses it: such a file never exists and deleting it does nothing. Any thread. */
juce::File safeChild (const juce::File& folder, const juce::String& name);

/** The same for a single file name directly inside `folder` (`varno::childFile`): a name with a
    separator gives an empty File. */
juce::File safeFileChild (const juce::File& folder, const juce::String& name);

/** A container of a sound-bank job inside its staging folder: a single file name, as it goes into
    the install folder. */
inline juce::File stagedContainer (const juce::File& staging, const juce::String& name)
{
    return safeFileChild (staging, name);
}

/** "Unsafe entry name: <name>" for the first of the page's file names that could reach outside
    its folder (see `varno::childPath`); empty when every name is safe. */
juce::String unsafeNameError (const juce::StringArray& names);

/** The name of what a link downloads: the last segment of its path (no query), or "download"
    when that is no usable file name. */
juce::String downloadName (const juce::URL& url);

/** The file a product's job downloads into: the temporary folder's child "<productId>-<name>",
    `name` being the link's `downloadName`. Products whose links end alike never share it. A later
    session finds a partial download of the product under the same name. */
juce::File productTempFile (const juce::File& temporaryFolder, juce::int64 productId, const juce::URL& url);

/** The file a product's job downloads the patch of its container number `place` (1 for the
    first of the page's files) into: the temporary folder's child "<productId>-patch<place>-<name>",
    `name` being the link's `downloadName`. A later session finds a partial patch under the same
    name. */
juce::File patchTempFile (const juce::File& temporaryFolder, juce::int64 productId, int place, const juce::URL& url);

/** The folder a product's BitTorrent transfer writes the torrent's files into: the temporary
    folder's child "<productId>.transfer". Each job has a folder of its own (a product has one job
    at a time), so two torrents that name the same file never write into one, and a later session
    finds there what a transfer cut short, or finished but not yet installed, left. */
juce::File torrentFolder (const juce::File& temporaryFolder, juce::int64 productId);

/** The products that `temporaryFolder` holds a download, a patch or a torrent folder of, as
    `productTempFile`, `patchTempFile` and `torrentFolder` name them ("<productId>-..." and
    "<productId>.transfer"), read from one listing of the folder: a product not among them has
    nothing there to carry on with. Any thread. */
std::set<juce::int64> productsWithTemporaryFiles (const juce::File& temporaryFolder);

/** Deletes what a job's BitTorrent transfer left in `temporaryFolder`: the .torrent file that
    `torrentLink` downloads to, and the job's `torrentFolder` with every file in it (links are
    deleted, never followed). Any thread. */
void deleteTorrentDownload (const juce::File& temporaryFolder, juce::int64 productId, const juce::URL& torrentLink);

/** Empty when `link` is an http or https address; else the error that refuses it: "Refused link
    <link>: only http and https links are accepted". Only such links are ever fetched: any other
    scheme (a local file among them) could hand the job anything on this computer. */
juce::String refusedLinkError (const juce::String& link);

/** True when `file` lies strictly inside `temporaryFolder` (by path, after normalisation). */
bool isTemporaryFile (const juce::File& file, const juce::File& temporaryFolder);

/** Deletes a job's temporary files: each of `files` that lies strictly inside `temporaryFolder`
    and is not a folder, then every folder between such a file and `temporaryFolder` that is left
    empty. Anything else is left alone and logged as a warning. Any thread. */
void deleteTemporaryFiles (const juce::Array<juce::File>& files, const juce::File& temporaryFolder);
} // namespace varno::products
