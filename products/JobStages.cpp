#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "transfer/DescribeSize.h"
#include "transfer/HttpDownloader.h"

#include <spdlog/spdlog.h>

// The stages that the sound-bank and the application pipelines share.

namespace varno::products
{
namespace
{
juce::String errorText (const std::exception& e)
{
    return juce::String::fromUTF8 (e.what());
}
} // namespace

juce::File ProductOperations::jobTemporaryFolder() const
{
    return settings.getTmpFolder (false).getChildFile (tmpSubFolderName);
}

void ProductOperations::endStoppedStage (Job& job, const juce::String& logLine, const juce::Array<juce::File>& files,
                                         const std::function<void()>& discard)
{
    if (logLine.isNotEmpty() && ! table.shuttingDown && ! job.paused)
        spdlog::info ("{}", logLine.toStdString());
    if (job.paused)
        job.tempFiles.addArray (files);
    else if (discard)
        discard();
    else
        for (const auto& file : files)
            file.deleteFile();
}

SoundBankProduct ProductOperations::installedBank (const Job& job) const
{
    std::vector<SoundBankProduct> products (1);
    auto& product = products.front();
    product.productId = job.productId;
    product.name = job.name;
    product.files = job.files;
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (products, false);
    return product;
}

juce::String ProductOperations::reserveDownloadSpace (Job& job, const juce::File& tempFolder,
                                                      const juce::File& tempFile)
{
    juce::int64 length = 0;
    try
    {
        length = transfer::getContentLength (job.url, settings.httpLogging);
    }
    catch (const std::exception& e)
    {
        return "Error while checking download size " + productObject::linkWithoutQuery (job.url) + ": " + errorText (e);
    }
    // A resumed download reserves only what it still has to fetch.
    const auto alreadyThere = tempFile.existsAsFile() ? tempFile.getSize() : 0;
    job.downloadSize = std::max<juce::int64> (0, length - alreadyThere);

    if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
        return "Cannot write temporary file " + tempFile.getFullPathName();
    return tempSpaceError (job, tempFile);
}

juce::String ProductOperations::tempSpaceError (const Job& job, const juce::File& tempFile)
{
    if (availableTempSpace() > 0)
        return {};
    return "Not enough space for the temporary file " + tempFile.getFullPathName() + " required: "
           + transfer::describeSize (job.downloadSize) + " available: " + transfer::describeSize (availableTempSpace());
}

juce::String ProductOperations::fetchOverHttp (Job& job, const juce::File& file)
{
    const auto link = productObject::linkWithoutQuery (job.url);
    spdlog::info ("Downloading {} to {}", link.toStdString(), file.getFullPathName().toStdString());
    try
    {
        transfer::downloadToFile (job.url, file, job.stopRequested, job.progress, job.speed, settings.httpLogging);
    }
    catch (const std::exception& e)
    {
        file.deleteFile();
        return "Error while downloading " + link + ": " + errorText (e);
    }
    if (job.stopRequested)
        endStoppedStage (job, "User canceled download: " + link, { file });
    return {};
}
} // namespace varno::products
