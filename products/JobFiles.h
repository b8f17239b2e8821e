#pragma once

#include "products/Job.h"

namespace varno::products
{
/** Files of a job, named so that nothing the page or a link says reaches outside its folder.

    `safeChild` gives `folder`'s child of that name when the name is a plain file name, and an
    empty File otherwise (a name that is empty, ".", "..", or holds a path separator): such a file
    never exists and deleting it does nothing. */
juce::File safeChild (const juce::File& folder, const juce::String& name);

/** The file a job downloads into: the temporary folder's child named after the last segment of
    the link's path (no query). A link without a usable name gives the name "download". */
juce::File productTempFile (const juce::File& temporaryFolder, const juce::URL& url);

/** Deletes the install folder's child of every name. */
void deleteInstalledFiles (const juce::File& installFolder, const juce::StringArray& names);
} // namespace varno::products
