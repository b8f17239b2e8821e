/*
 * Names, removes and sweeps the staging folders where sound-bank jobs extract containers. A job's
 * sub-folder is named by its process and product. A sweep deletes the sub-folders of processes
 * that are not running and reports their product ids.
 */
#include "products/StagingFolders.h"

#include "installed/SoundBankFolders.h"
#include "platform/Process.h"

#include <algorithm>

namespace varno::products
{
juce::File stagingFolderOf (const juce::File& installFolder, juce::int64 productId)
{
    // E.g. process 812, product 7: "<install folder>/<stagingFolderName>/812-7".
    return installFolder.getChildFile (installed::stagingFolderName)
        .getChildFile (juce::String (platform::currentProcessId()) + "-" + juce::String (productId));
}

void removeStagingFolder (const juce::File& stagingFolder)
{
    stagingFolder.deleteRecursively();
    // Removing a folder this way only succeeds when it is empty.
    stagingFolder.getParentDirectory().deleteFile(); // only an empty folder goes
}

std::vector<juce::int64> removeLeftoverStagingFolders (const juce::Array<juce::File>& libraryFolders)
{
    std::vector<juce::int64> products;
    for (const auto& staging : installed::findStagingFolders (installed::getSoundBankFolders (libraryFolders)))
    {
        // Symbolic links are skipped, so deletion never reaches through one.
        if (! staging.isDirectory() || staging.isSymbolicLink())
            continue;
        for (const auto& entry : staging.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            const auto name = entry.getFileName();
            const auto owner = name.upToFirstOccurrenceOf ("-", false, false);
            if (owner.containsOnly ("0123456789") && platform::processRuns (owner.getLargeIntValue()))
                continue;
            entry.deleteRecursively();
            // "<process id>-<product id>" (a product id may be below 0)
            const auto product = name.fromFirstOccurrenceOf ("-", false, false);
            const auto productId = product.getLargeIntValue();
            // Only ids that read back unchanged count: "812-7" and "812--3" give 7 and -3;
            // "812-07" or "812-x" report nothing.
            if (juce::String (productId) == product
                && std::find (products.begin(), products.end(), productId) == products.end())
                products.push_back (productId);
        }
        // Succeeds only when every sub-folder went.
        staging.deleteFile();
    }
    return products;
}
} // namespace varno::products
