/*
 * Carries out the page's product commands. clientProducts reads the page's list into sound banks
 * and applications, starts again any download or patch update whose partial file a quit left
 * behind, scans the library folders and the installed applications, and answers each product's
 * installed state. clientDownload and clientVerify build a Job, refuse a second job of a product
 * in progress, check the file names and links, and give the job its pipeline through addAndStart,
 * which puts it in the job table before starting its worker. Pause, resume and cancel pass the
 * product id on; clientDelete checks names, then deletes or uninstalls and reports the result.
 */
#include "installed/ApplicationDiscovery.h"
#include "installed/Installers.h"
#include "installed/SoundBankLibrary.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "transfer/HttpDownloader.h"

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

// setProperty replaces an existing member, so a repeated name keeps its last value.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        result->setProperty (juce::Identifier (name), value);
    return juce::var (result);
}

bool isContentDigest (const juce::String& text)
{
    // Exactly 32 lower-case hex digits: "0123456789abcdef0123456789abcdef" passes, while the same
    // text in upper case or with a 33rd digit fails.
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

/** The patches a sound bank's file entry offers (its optional "patches" array). An entry without a
    link, a version, a byte size or a content digest is left out with a warning: the job then
    installs the full archive, as for a page that offers no patches. */
void readPatches (const juce::var& entry, const juce::String& container, std::vector<ContainerPatch>& patches)
{
    // A missing member leaves `patches` unchanged, the same as a page without patches.
    const auto offered = member (entry, "patches");
    if (offered.isVoid())
        return;
    if (! offered.isArray())
    {
        spdlog::warn ("Ignoring the patches of {}: not an array", container.toStdString());
        return;
    }
    for (const auto& item : *offered.getArray())
    {
        ContainerPatch patch;
        patch.container = container;
        // A non-object item reads as empty fields, so it fails the check below with the same
        // warning.
        patch.from = item.isObject() ? stringMember (item, "from") : juce::String();
        const auto link = item.isObject() ? stringMember (item, "link") : juce::String();
        patch.url = juce::URL (link);
        const auto size = item.isObject() ? member (item, "size") : juce::var();
        // Only integer values give a size; a string or a fractional number becomes -1 and the
        // patch is left out, while 0 passes.
        patch.size = size.isInt() || size.isInt64() ? (juce::int64) size : -1;
        patch.digest = item.isObject() ? stringMember (item, "digest") : juce::String();
        // Because empty links are dropped here, every kept patch has a link that acceptsLinks
        // checks later.
        if (patch.from.isEmpty() || link.isEmpty() || patch.size < 0 || ! isContentDigest (patch.digest))
        {
            spdlog::warn ("Ignoring a patch of {}: it needs \"from\", \"link\", \"size\" and a \"digest\" of 32 "
                          "lower-case hex digits",
                          container.toStdString());
            continue;
        }
        // Appends, so the patches of all of a job's containers collect in one vector, each tagged
        // with its container's name.
        patches.push_back (patch);
    }
}

/** The members every product of the page's list has, whatever its type. */
struct ListedProduct
{
    juce::String type;
    juce::int64 productId = 0;
    juce::String name, version;
};

ListedProduct readListedProduct (const juce::var& product)
{
    ListedProduct listed;
    listed.type = stringMember (product, "type");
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
    // Container names keep the order of the page's entries.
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
        // The first entry for this platform wins; entries for other systems are passed over even
        // when they come first.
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
        auto state = makeObject (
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
    // Applications answer an empty path.
    for (const auto& application : applications)
        result.add (makeObject ({ { "id", application.productId },
                                  { "installed", application.installed },
                                  { "path", juce::String() },
                                  { "version", application.installedVersion } }));
    return result;
}
} // namespace

juce::var ProductOperations::clientProducts (const juce::var& products)
{
    std::vector<SoundBankProduct> soundBanks;
    std::vector<SoftwareProduct> applications;
    // One temp folder serves the partial-file checks of every product.
    const auto tempFolder = temporaryFolder();

    const int count = size (products);
    for (int i = 0; i < count; ++i)
    {
        const auto product = element (products, i);
        const auto listed = readListedProduct (product);
        if (listed.type == "sound")
        {
            soundBanks.push_back (soundBankOf (listed, product));
            // Only banks with at least one file entry are checked; the first entry's link is the
            // archive the download uses.
            if (const auto files = member (product, "files"); size (files) > 0)
            {
                restartWhenInterrupted (product, listed.productId, tempFolder,
                                        stringMember (element (files, 0), "link"));
                // When the check above already started a job, isProductInProgress keeps this one
                // from starting a second.
                restartWhenPatchesInterrupted (product, listed.productId, tempFolder);
            }
        }
        else if (listed.type == "soft")
        {
            applications.push_back (applicationOf (listed));
            if (const auto link = installerLink (product))
                restartWhenInterrupted (product, listed.productId, tempFolder, *link);
        }
    }

    // The scan runs after the restarts and fills in each bank's installed state, paths and offline
    // folder for the answer.
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (soundBanks, true);
    installed::scanApplications (applications, hooks.runningVersion);
    return installedStates (soundBanks, applications);
}

void ProductOperations::restartWhenInterrupted (const juce::var& product, juce::int64 productId,
                                                const juce::File& tempFolder, const juce::String& link)
{
    // A download interrupted by quitting left its partial file: it starts again here.
    if (productTempFile (tempFolder, productId, juce::URL (link)).existsAsFile()
        && ! table.isProductInProgress (productId))
        clientDownload (product);
}

void ProductOperations::restartWhenPatchesInterrupted (const juce::var& product, juce::int64 productId,
                                                       const juce::File& tempFolder)
{
    // So does an update by patches, whose partial patch files are named by their place.
    const auto files = member (product, "files");
    const int fileCount = size (files);
    // Places count from 1 (f + 1), matching the name the patch download gives its partial file;
    // once a job started, the in-progress check stops further starts for the product.
    for (int f = 0; f < fileCount; ++f)
        if (const auto patches = member (element (files, f), "patches"); patches.isArray())
            for (const auto& patch : *patches.getArray())
                if (patch.isObject()
                    && patchTempFile (tempFolder, productId, f + 1, juce::URL (stringMember (patch, "link")))
                           .existsAsFile()
                    && ! table.isProductInProgress (productId))
                    clientDownload (product);
}

bool ProductOperations::refuseSecondJob (const Job& job)
{
    // Two jobs of one product would write the same files: the one that runs is left alone.
    if (! table.isProductInProgress (job.productId))
        return false;
    // The request that came second ends with an error notification while the first job keeps
    // running.
    notifications.notifyUnknownError (job.name + " is already in progress");
    return true;
}

bool ProductOperations::acceptsLinks (const Job& job, const juce::StringArray& links)
{
    for (int i = 0; i < links.size(); ++i)
    {
        // The installer or archive link must be there; a .torrent link may be left out.
        if (i > 0 && links[i].isEmpty())
            continue;
        // The first refused link stops the job with a single notification.
        if (const auto error = refusedLinkError (links[i]); error.isNotEmpty())
        {
            notifications.notifyError (job.productId, job.name, error, job.operation);
            return false;
        }
    }
    return true;
}

void ProductOperations::addAndStart (const std::shared_ptr<Job>& job, Pipeline pipeline)
{
    // The job is in the table before its worker starts.
    table.addJob (job);
    try
    {
        startJobWorker (job, std::move (pipeline));
    }
    catch (...)
    {
        // Nothing would ever end a job without a worker: it leaves the table, and the page hears
        // of the failure through the command's error.
        discardJob (job);
        // Rethrown so the command itself fails.
        throw;
    }
}

juce::var ProductOperations::clientDownload (const juce::var& product)
{
    // Once shutting down, no new job starts and the answer is empty.
    if (table.shuttingDown)
        return {};

    auto job = std::make_shared<Job>();
    job->operation = ProductOperation::Install;
    job->type = stringMember (product, "type");
    job->name = stringMember (product, "name");
    job->productId = int64Member (product, "id");
    // Checked before any files are read, so a duplicate never touches the running job.
    if (refuseSecondJob (*job))
        return {};
    const auto version = stringMember (product, "version");
    spdlog::info ("Installing {} version: {}", job->name.toStdString(), version.toStdString());

    if (job->type == "sound")
        startSoundBankInstall (job, member (product, "files"));
    else if (job->type == "soft")
        startApplicationInstall (job, member (product, "files"));
    return {};
}

void ProductOperations::startSoundBankInstall (const std::shared_ptr<Job>& job, const juce::var& files)
{
    const int fileCount = size (files);
    // Thrown before anything reaches the table.
    if (fileCount == 0)
        throw std::runtime_error ("Empty Files array");
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        job->files.add (stringMember (entry, "name"));
        // installSize sums the declared sizes of every container; archiveInstallSize keeps that
        // sum for the full archive.
        job->installSize += int64Member (entry, "size");
        // The name just added, so each patch is tagged with its container.
        readPatches (entry, job->files[f], job->patches);
    }
    job->archiveInstallSize = job->installSize;
    if (const auto error = unsafeNameError (job->files); error.isNotEmpty())
    {
        notifications.notifyError (job->productId, job->name, error, job->operation);
        return;
    }
    const auto first = element (files, 0);
    const auto link = stringMember (first, "link");
    const auto torrent = stringMember (first, "torrent");
    juce::StringArray links{ link, torrent };
    for (const auto& patch : job->patches)
        links.add (patch.url.toString (true));
    if (! acceptsLinks (*job, links))
        return;
    job->url = juce::URL (link);
    // The torrent is used only when direct download is off, a torrent link is given and it can be
    // reached; otherwise the archive link stays.
    if (! settings.getDirectDownload() && torrent.isNotEmpty()
        && transfer::isUrlReachable (juce::URL (torrent), settings.httpLogging))
    {
        job->useTorrent = true;
        job->url = juce::URL (torrent);
    }
    // The worker runs runSoundBankJob on this job.
    addAndStart (job, [this] (Job& j) { return runSoundBankJob (j); });
}

void ProductOperations::startApplicationInstall (const std::shared_ptr<Job>& job, const juce::var& files)
{
    const int fileCount = size (files);
    if (fileCount == 0)
        throw std::runtime_error ("Empty Files array");
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        // Entries for other systems are skipped; only the first one for this platform is used.
        if (stringMember (entry, "os") != installerPlatform)
            continue;
        // An application is always fetched from its installer link: its .torrent link is never
        // taken for the installer.
        const auto link = stringMember (entry, "link");
        if (! acceptsLinks (*job, { link, stringMember (entry, "torrent") }))
            return;
        job->url = juce::URL (link);
        addAndStart (job, [this] (Job& j) { return runSoftwareJob (j); });
        return;
    }
    // Reached only when no entry matches this platform.
    throw std::runtime_error ("Empty installer URL for current OS");
}

juce::var ProductOperations::clientVerify (const juce::var& product)
{
    if (table.shuttingDown)
        return {};
    // Only sound banks can be verified; other types get an empty answer and no notification.
    if (stringMember (product, "type") != "sound")
        return {};

    auto job = std::make_shared<Job>();
    job->operation = ProductOperation::Check;
    job->type = "sound";
    job->name = stringMember (product, "name");
    job->productId = int64Member (product, "id");
    if (refuseSecondJob (*job))
        return {};
    spdlog::info ("Verifying {}", job->name.toStdString());
    const auto files = member (product, "files");
    const int fileCount = size (files);
    // Verifying needs only the container names: no links or sizes are read.
    for (int f = 0; f < fileCount; ++f)
        job->files.add (stringMember (element (files, f), "name"));
    if (const auto error = unsafeNameError (job->files); error.isNotEmpty())
    {
        notifications.notifyError (job->productId, job->name, error, job->operation);
        return {};
    }
    addAndStart (job, [this] (Job& j) { return runCheckJob (j); });
    return {};
}

juce::var ProductOperations::clientResume (const juce::var& productId)
{
    if (table.shuttingDown)
        return {};
    resumeProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientPause (const juce::var& productId)
{
    // Pause and cancel also run while shutting down.
    pauseProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientCancel (const juce::var& productId)
{
    cancelProduct (toInt64 (productId));
    return {};
}

juce::var ProductOperations::clientDelete (const juce::var& product)
{
    if (table.shuttingDown)
        return {};
    const auto type = stringMember (product, "type");
    const auto name = stringMember (product, "name");
    const auto productId = int64Member (product, "id");
    spdlog::info ("Deleting {}", name.toStdString());

    juce::StringArray names;
    // Names are gathered and checked only for sound banks; an application is uninstalled by its
    // name.
    if (type == "sound")
    {
        const auto files = member (product, "files");
        const int fileCount = size (files);
        if (fileCount == 0)
            throw std::runtime_error ("Empty Files array");
        for (int f = 0; f < fileCount; ++f)
            names.add (stringMember (element (files, f), "name"));
        if (const auto error = unsafeNameError (names); error.isNotEmpty())
        {
            notifications.notifyError (productId, name, error, ProductOperation::Uninstall);
            return {};
        }
    }

    try
    {
        // A std::exception from deleting becomes an uninstall error; success is sent only when
        // nothing threw.
        if (type == "sound")
            installed::SoundBankLibrary (settings.getLibraryFolders()).deleteSoundBanks (names);
        else if (type == "soft")
            installed::uninstallApplication (name);
    }
    catch (const std::exception& e)
    {
        notifications.notifyError (productId, name, juce::String::fromUTF8 (e.what()), ProductOperation::Uninstall);
        return {};
    }
    notifications.notifySuccess (productId, name, ProductOperation::Uninstall, {});
    return {};
}
} // namespace varno::products
