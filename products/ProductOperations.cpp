#include "products/ProductOperations.h"

#include "installed/ApplicationDiscovery.h"
#include "installed/Installers.h"
#include "installed/SoundBankLibrary.h"
#include "base/DynamicValue.h"
#include "platform/AllJobsRequests.h"
#include "platform/SpecialFolders.h"
#include "products/JobErrors.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/SoundBankFiles.h"
#include "products/SoundBankMove.h"
#include "products/StagingFolders.h"

#include <spdlog/spdlog.h>

#include <optional>

namespace varno::products
{
using namespace productObject;

namespace
{
/** The platform key of the installer entries this build runs: an installer made for another
    system is never fetched or run here. */
#if JUCE_WINDOWS
const char* const installerPlatform = "winx64";
#else
const char* const installerPlatform = "linux-x64";
#endif

/** The members every product of the page's list has, whatever its kind. */
struct ListedProduct
{
    ProductKind kind = ProductKind::other;
    juce::int64 productId = 0;
    juce::String name, version;
};

ListedProduct readListedProduct (const juce::var& product)
{
    ListedProduct listed;
    listed.kind = kindOf (product);
    listed.productId = int64Member (product, "id");
    listed.name = stringMember (product, "name");
    listed.version = stringMember (product, "version");
    return listed;
}

/** A sound bank of the page's list, with the names of its containers. */
SoundBankProduct soundBankOf (const ListedProduct& listed, const juce::var& product)
{
    SoundBankProduct soundBank;
    soundBank.productId = listed.productId;
    soundBank.name = listed.name;
    soundBank.version = listed.version;
    const auto files = member (product, "files");
    const int fileCount = size (files);
    for (int f = 0; f < fileCount; ++f)
        soundBank.files.add (stringMember (element (files, f), "name"));
    return soundBank;
}

/** An application of the page's list. */
SoftwareProduct applicationOf (const ListedProduct& listed)
{
    SoftwareProduct application;
    application.productId = listed.productId;
    application.name = listed.name;
    application.version = listed.version;
    return application;
}

/** The link of the application's first installer for this system; none when it has none. */
std::optional<juce::String> installerLink (const juce::var& product)
{
    const auto files = member (product, "files");
    const int fileCount = size (files);
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        const auto os = stringMember (entry, "os");
        const auto link = stringMember (entry, "link");
        if (os == installerPlatform)
            return link;
    }
    return std::nullopt;
}

/** The answer of clientProducts: the installed state of each product, sound banks first. */
juce::var installedStates (const std::vector<SoundBankProduct>& soundBanks,
                           const std::vector<SoftwareProduct>& applications)
{
    juce::Array<juce::var> result;
    for (const auto& soundBank : soundBanks)
    {
        auto state = jsonObject (
            { { "id", soundBank.productId },
              { "path", soundBank.paths.isEmpty() ? juce::String() : soundBank.paths.getFirst().getFullPathName() },
              { "installed", soundBank.installed },
              { "version", soundBank.installedVersion } });
        // A bank in a library folder that is not there (its drive unplugged): where it was seen.
        if (auto* object = state.getDynamicObject(); object != nullptr && soundBank.offline)
        {
            object->setProperty ("offline", true);
            object->setProperty ("folder", soundBank.folder.getFullPathName());
        }
        result.add (state);
    }
    for (const auto& application : applications)
        result.add (jsonObject ({ { "id", application.productId },
                                  { "installed", application.installed },
                                  { "path", juce::String() },
                                  { "version", application.installedVersion } }));
    return result;
}
} // namespace

ProductOperations::ProductOperations (AppSettings& appSettings, ProductHooks productHooks)
    : settings (appSettings),
      hooks (productHooks.withDefaults()),
      runner (nullptr, settings, [this] { return std::static_pointer_cast<void> (shared_from_this()); }),
      space (settings, runner.getTable(), hooks.bytesFreeOnVolume),
      stages (settings, hooks, space, runner.getTable()),
      patchUpdate (stages),
      soundBank (stages, runner.extractionSlot(), patchUpdate),
      application (stages),
      check (stages)
{
    finishInterruptedMoves (settings);
    // An install killed while it extracted, patched or checked left a staging folder; an update by
    // patches left its patch files too, which go with it: the bank is still at its installed
    // version, and the page offers the update again.
    for (const auto productId : removeLeftoverStagingFolders (settings.getLibraryFolders()))
        removeLeftoverPatches (productId);
}

ProductOperations::ProductOperations (PageMessenger& page, AppSettings& appSettings, ProductHooks productHooks)
    : ProductOperations (appSettings, std::move (productHooks))
{
    setPage (&page);
}

ProductOperations::~ProductOperations() = default;

juce::var ProductOperations::clientProducts (const juce::var& products)
{
    std::vector<SoundBankProduct> soundBanks;
    std::vector<SoftwareProduct> applications;
    const auto tempFolder = temporaryFolder();
    // Only a product with something in the temporary folder can have been cut short.
    const auto withTemporaryFiles = productsWithTemporaryFiles (tempFolder);
    const auto mayBeInterrupted = [&] (juce::int64 productId) { return withTemporaryFiles.count (productId) != 0; };

    const int count = size (products);
    for (int i = 0; i < count; ++i)
    {
        const auto product = element (products, i);
        const auto listed = readListedProduct (product);
        if (listed.kind == ProductKind::soundBank)
        {
            soundBanks.push_back (soundBankOf (listed, product));
            if (const auto files = member (product, "files"); size (files) > 0)
            {
                const auto link = stringMember (element (files, 0), "link");
                const auto torrentLink = stringMember (element (files, 0), "torrent");
                if (mayBeInterrupted (listed.productId))
                {
                    restartWhenInterrupted (product, listed.productId, tempFolder, link, torrentLink);
                    restartWhenPatchesInterrupted (product, listed.productId, tempFolder);
                }
            }
        }
        else if (listed.kind == ProductKind::application)
        {
            applications.push_back (applicationOf (listed));
            if (const auto link = installerLink (product); link.has_value() && mayBeInterrupted (listed.productId))
                restartWhenInterrupted (product, listed.productId, tempFolder, *link);
        }
    }

    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (soundBanks, true);
    installed::scanApplications (applications, hooks.runningVersion);
    listedBanks = soundBanks;
    return installedStates (soundBanks, applications);
}

void ProductOperations::restartWhenInterrupted (const juce::var& product, juce::int64 productId,
                                                const juce::File& tempFolder, const juce::String& link,
                                                const juce::String& torrentLink)
{
    // A download interrupted by quitting left its partial file: it starts again here. So does a
    // torrent job, whose .torrent and files stay until its install has ended.
    const bool interrupted = productTempFile (tempFolder, productId, juce::URL (link)).existsAsFile()
                             || (torrentLink.isNotEmpty()
                                 && (productTempFile (tempFolder, productId, juce::URL (torrentLink)).existsAsFile()
                                     || torrentFolder (tempFolder, productId).isDirectory()));
    if (interrupted && ! runner.getTable().isProductInProgress (productId))
        clientDownload (product);
}

void ProductOperations::restartWhenPatchesInterrupted (const juce::var& product, juce::int64 productId,
                                                       const juce::File& tempFolder)
{
    // So does an update by patches, whose partial patch files are named by their place.
    const auto files = member (product, "files");
    const int fileCount = size (files);
    for (int f = 0; f < fileCount; ++f)
        if (const auto patches = member (element (files, f), "patches"); patches.isArray())
            for (const auto& patch : *patches.getArray())
                if (patch.isObject()
                    && patchTempFile (tempFolder, productId, f + 1, juce::URL (stringMember (patch, "link")))
                           .existsAsFile()
                    && ! runner.getTable().isProductInProgress (productId))
                    clientDownload (product);
}

juce::File ProductOperations::productLocksFolder (const AppSettings& settings)
{
    return products::productLocksFolder (settings);
}

int ProductOperations::pauseAllJobs()
{
    const auto paused = runner.pauseAll();
    runner.sendJobStates();
    return paused;
}

int ProductOperations::resumeAllJobs()
{
    const auto resumed = runner.resumeAll();
    runner.sendJobStates();
    return resumed;
}

void ProductOperations::takeAllJobsRequest()
{
    switch (platform::takeAllJobsRequest())
    {
        case platform::AllJobsRequest::pause:
            spdlog::info ("Pausing all jobs, as another program asked");
            pauseAllJobs();
            break;
        case platform::AllJobsRequest::resume:
            spdlog::info ("Resuming all jobs, as another program asked");
            try
            {
                resumeAllJobs();
            }
            catch (const std::exception& error)
            {
                spdlog::error ("Cannot resume all jobs: {}", error.what());
            }
            break;
        case platform::AllJobsRequest::none: break;
    }
}

std::unique_ptr<platform::FileLock> ProductOperations::takeProductLock (juce::int64 productId) const
{
    // The lock files lie beside the temporary download folder, which a session deletes at its end.
    // Asking for the download folder makes (private) the folder both lie in.
    const auto folder = productLocksFolder (settings);
    platform::createPrivateFolder (folder);
    return std::make_unique<platform::FileLock> (folder.getChildFile (juce::String (productId) + ".lock"),
                                                 platform::FileLock::On::lockFile, true, false);
}

void ProductOperations::removeLeftoverPatches (juce::int64 productId)
{
    // Another process that runs a job of the product now owns the files.
    const auto lock = takeProductLock (productId);
    if (! lock->isHeld())
        return;
    const auto tempFolder = temporaryFolder();
    const auto patchFiles =
        tempFolder.findChildFiles (juce::File::findFiles, false, juce::String (productId) + "-patch*");
    if (! patchFiles.isEmpty())
        spdlog::info ("Removing the patches of product {} that an update cut short left", productId);
    deleteTemporaryFiles (patchFiles, tempFolder);
}

bool ProductOperations::refuseSecondJob (Job& job)
{
    // Two jobs of one product would write the same files: the one that runs is left alone.
    bool inProgress = runner.getTable().isProductInProgress (job.productId);
    if (! inProgress)
    {
        auto lock = takeProductLock (job.productId);
        inProgress = lock->isHeldElsewhere();
        if (lock->isHeld())
        {
            lock->recordHolder();
            job.productLock = std::move (lock);
        }
    }
    if (! inProgress)
        return false;
    getNotifications().notifyUnknownError (job.name + " is already in progress");
    return true;
}

juce::String ProductOperations::containerOwnedElsewhere (const Job& job) const
{
    // Containers are found by their names alone: one that another installed bank holds would be
    // taken for this bank's older version and replaced. Where the listing counts both banks as
    // installed, it cannot tell whose the container is, and the install goes on.
    for (const auto& bank : listedBanks)
        if (bank.productId == job.productId && bank.installed)
            return {};
    for (const auto& bank : listedBanks)
        if (bank.productId != job.productId && bank.installed)
            for (const auto& path : bank.paths)
                if (job.files.contains (path.getFileName()))
                    return jobErrors::containerOfAnotherProduct (path, bank.name);
    return {};
}

bool ProductOperations::acceptsLinks (const Job& job, const juce::StringArray& links)
{
    for (int i = 0; i < links.size(); ++i)
    {
        // The installer or archive link must be there; a .torrent link may be left out.
        if (i > 0 && links[i].isEmpty())
            continue;
        if (const auto error = refusedLinkError (links[i]); error.isNotEmpty())
        {
            getNotifications().notifyError (job.productId, job.name, error, job.operation);
            return false;
        }
    }
    return true;
}

juce::var ProductOperations::clientDownload (const juce::var& product)
{
    if (runner.isQuitting())
        return {};

    auto job = std::make_shared<Job>();
    job->operation = ProductOperation::Install;
    job->kind = kindOf (product);
    job->name = stringMember (product, "name");
    job->productId = int64Member (product, "id");
    if (refuseSecondJob (*job))
        return {};
    const auto version = stringMember (product, "version");
    spdlog::info ("Installing {} version: {}", job->name.toStdString(), version.toStdString());

    if (job->kind == ProductKind::soundBank)
    {
        job->offeredVersion = version;
        startSoundBankInstall (job, member (product, "files"));
    }
    else if (job->kind == ProductKind::application)
        startApplicationInstall (job, member (product, "files"));
    return {};
}

void ProductOperations::startSoundBankInstall (const std::shared_ptr<Job>& job, const juce::var& files)
{
    auto read = readSoundBankFiles (files);
    job->files = read.names;
    job->installSize = read.installSize;
    job->patches = std::move (read.patches);
    job->entries = std::move (read.entries);
    job->archiveInstallSize = job->installSize;
    job->declaredArchiveSize = read.archiveSize;
    auto error = unsafeNameError (job->files);
    if (error.isEmpty())
        error = read.sizeError;
    if (error.isEmpty())
        error = containerOwnedElsewhere (*job);
    if (error.isNotEmpty())
    {
        getNotifications().notifyError (job->productId, job->name, error, job->operation);
        return;
    }
    const auto link = read.link;
    const auto torrent = read.torrent;
    juce::StringArray links{ link, torrent };
    for (const auto& patch : job->patches)
        links.add (patch.url.toString (true));
    // A repair fetches the archives of single entries: each must be a link the job may fetch.
    for (const auto& entry : job->entries)
        links.addArray ({ entry.link, entry.torrent });
    if (! acceptsLinks (*job, links))
        return;
    job->url = juce::URL (link);
    // Whether the .torrent is used is the worker's first decision: its server is not asked here.
    if (torrent.isNotEmpty())
        job->torrentUrl = juce::URL (torrent);
    runner.addAndStart (job, [this] (Job& j) { return soundBank.run (j).result(); });
}

void ProductOperations::startApplicationInstall (const std::shared_ptr<Job>& job, const juce::var& files)
{
    const int fileCount = size (files);
    if (fileCount == 0)
        throw std::runtime_error ("Empty Files array");
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        if (stringMember (entry, "os") != installerPlatform)
            continue;
        // An application is always fetched from its installer link: its .torrent link is never
        // taken for the installer.
        const auto link = stringMember (entry, "link");
        if (! acceptsLinks (*job, { link, stringMember (entry, "torrent") }))
            return;
        job->url = juce::URL (link);
        runner.addAndStart (job, [this] (Job& j) { return application.run (j).result(); });
        return;
    }
    throw std::runtime_error ("Empty installer URL for current OS");
}

juce::var ProductOperations::clientVerify (const juce::var& product)
{
    if (runner.isQuitting())
        return {};
    if (kindOf (product) != ProductKind::soundBank)
        return {};

    auto job = std::make_shared<Job>();
    job->operation = ProductOperation::Check;
    job->kind = ProductKind::soundBank;
    job->name = stringMember (product, "name");
    job->productId = int64Member (product, "id");
    if (refuseSecondJob (*job))
        return {};
    spdlog::info ("Verifying {}", job->name.toStdString());
    const auto files = member (product, "files");
    const int fileCount = size (files);
    for (int f = 0; f < fileCount; ++f)
        job->files.add (stringMember (element (files, f), "name"));
    if (const auto error = unsafeNameError (job->files); error.isNotEmpty())
    {
        getNotifications().notifyError (job->productId, job->name, error, job->operation);
        return {};
    }
    runner.addAndStart (job, [this] (Job& j) { return check.run (j).result(); });
    return {};
}

juce::var ProductOperations::clientResume (const juce::var& productId)
{
    if (runner.isQuitting())
        return {};
    runner.resumeProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientPause (const juce::var& productId)
{
    runner.pauseProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientCancel (const juce::var& productId)
{
    runner.cancelProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientDelete (const juce::var& product)
{
    if (runner.isQuitting())
        return {};
    const auto kind = kindOf (product);
    const auto name = stringMember (product, "name");
    const auto productId = int64Member (product, "id");
    spdlog::info ("Deleting {}", name.toStdString());

    juce::StringArray names;
    if (kind == ProductKind::soundBank)
    {
        const auto files = member (product, "files");
        const int fileCount = size (files);
        if (fileCount == 0)
            throw std::runtime_error ("Empty Files array");
        for (int f = 0; f < fileCount; ++f)
            names.add (stringMember (element (files, f), "name"));
        if (const auto error = unsafeNameError (names); error.isNotEmpty())
        {
            getNotifications().notifyError (productId, name, error, ProductOperation::Uninstall);
            return {};
        }
    }

    try
    {
        if (kind == ProductKind::soundBank)
            installed::SoundBankLibrary (settings.getLibraryFolders()).deleteSoundBanks (names);
        else if (kind == ProductKind::application)
            installed::uninstallApplication (name);
    }
    catch (const std::exception& e)
    {
        getNotifications().notifyError (productId, name, juce::String::fromUTF8 (e.what()),
                                        ProductOperation::Uninstall);
        return {};
    }
    getNotifications().notifySuccess (productId, name, ProductOperation::Uninstall, {});
    return {};
}
} // namespace varno::products
