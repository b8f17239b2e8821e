// install and verify: the page's install and integrity check of one product, run without the page
// over the application's own product operations (see ProductSession).

#include "Commands.h"
#include "ProductSession.h"
#include "ToolSupport.h"

#include "base/JsonReader.h"
#include "installed/SoundBankLibrary.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "transfer/DownloadRate.h"
#include "transfer/LanPeers.h"
#include "transfer/NetworkConditions.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <unistd.h>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

} // namespace

// Checks run in this order: the file exists, the JSON parses, the result has a dynamic object.
// Each failure prints one error line naming the path and returns nothing, so callers only turn an
// empty result into an exit status.
std::optional<juce::var> readProduct (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (! file.existsAsFile())
    {
        printError ("no such file: " + path);
        return std::nullopt;
    }
    juce::var product;
    try
    {
        product = readJson (file);
    }
    catch (const std::exception& e)
    {
        printError (path + ": not valid " + e.what());
        return std::nullopt;
    }
    if (product.getDynamicObject() == nullptr) // an array counts as an object to the toolkit
    {
        printError (path
                    + ": not a product object (a JSON object with \"type\", \"id\", \"name\", \"version\" and "
                      "\"files\")");
        return std::nullopt;
    }
    return product;
}

namespace
{
/** The names of the containers a sound bank lists that its install folder (or the players' folders)
    does not hold. Throws the product object's reading errors. */
juce::StringArray missingContainers (const juce::var& product, const juce::File& installFolder)
{
    // A one-element list because scanSoundBanks takes a list; only its front is read afterwards.
    std::vector<SoundBankProduct> products (1);
    auto& soundBank = products.front();
    soundBank.productId = po::int64Member (product, "id");
    soundBank.name = po::stringMember (product, "name");
    const auto files = po::member (product, "files");
    for (int f = 0; f < po::size (files); ++f)
        soundBank.files.add (po::stringMember (po::element (files, f), "name"));
    // Thrown before the scan, so a product that lists no files is an error even though nothing
    // would be missing. The message reaches the user as "path: Empty Files array".
    if (soundBank.files.isEmpty())
        throw std::runtime_error ("Empty Files array");
    // Scans only installFolder. A container that is present under another library folder still
    // counts as missing here.
    installed::SoundBankLibrary (installFolder).scanSoundBanks (products, false);

    juce::StringArray missing;
    // A listed name counts as found when any path the scan gave has exactly that file name, with
    // case significant. For example, files {a.zyb, b.zyb} with paths {…/a.zyb} give missing =
    // {b.zyb}.
    for (const auto& name : soundBank.files)
        if (! std::any_of (soundBank.paths.begin(), soundBank.paths.end(),
                           [&] (const juce::File& found) { return found.getFileName() == name; }))
            missing.add (name);
    return missing;
}

/** Where this run looks for archives: the --source folders (each an existing folder) before
    the setting's, --mirror and --keep-archives in place of theirs. Answers false after printing
    why when an option is unusable. */
bool applyArchiveSources (const Arguments& arguments, AppSettings& settings)
{
    juce::Array<juce::File> sources;
    // --source may repeat, so its values come from allValues. The first empty or non-folder value
    // ends the function before any setting is changed.
    if (const auto given = arguments.allValues.find ("--source"); given != arguments.allValues.end())
        for (const auto& folder : given->second)
        {
            const auto source = fileArgument (folder);
            if (folder.empty() || ! source.isDirectory())
            {
                printError ("--source needs an existing folder, not: " + folder);
                return false;
            }
            sources.add (source);
        }
    // Appended after the given folders, so --source folders are searched before the ones in the
    // settings.
    sources.addArray (settings.getLocalSources());
    settings.setLocalSources (sources);

    if (const auto mirror = arguments.values.find ("--mirror"); mirror != arguments.values.end())
    {
        const auto url = juce::String::fromUTF8 (mirror->second.c_str()).trim();
        // The address is trimmed first. It is refused when it is empty or when refusedLinkError
        // has anything to say about it, for example a file: address.
        if (url.isEmpty() || products::refusedLinkError (url).isNotEmpty())
        {
            printError ("--mirror needs an http or https address, not: " + mirror->second);
            return false;
        }
        settings.setMirrorUrl (url);
    }
    if (const auto keep = arguments.values.find ("--keep-archives"); keep != arguments.values.end())
    {
        if (keep->second.empty())
        {
            printError ("--keep-archives needs a folder");
            return false;
        }
        // Only an empty value is refused here. The folder is not checked for existence, unlike
        // --source.
        settings.setKeepArchivesFolder (fileArgument (keep->second));
    }
    return true;
}

} // namespace

// Option errors return exitUsage and product errors return exitFailure. Anything the product
// object's readers throw is caught below and printed as "path: message".
int runProductCommand (const Arguments& arguments, products::ProductOperation operation, const BeforeStart& beforeStart)
{
    juce::File installFolder;
    if (const auto option = arguments.values.find ("--install-folder"); option != arguments.values.end())
    {
        // An empty value is a usage error. Without the option, installFolder stays a default
        // juce::File and is passed to ProductSession that way.
        if (option->second.empty())
        {
            printError ("--install-folder needs a folder");
            return exitUsage;
        }
        installFolder = fileArgument (option->second);
    }

    const auto file = fileArgument (arguments.words[0]);
    const auto product = readProduct (file);
    // readProduct has already printed why.
    if (! product.has_value())
        return exitFailure;
    const auto path = file.getFullPathName().toStdString();

    try
    {
        const auto type = po::stringMember (*product, "type");
        const auto kind = po::kindOf (*product);
        const bool check = operation == products::ProductOperation::Check;
        // verify accepts only sound banks, while install accepts sound banks and applications and
        // refuses every other kind.
        if (check && kind != products::ProductKind::soundBank)
        {
            printError (path + ": only sound banks (type \"sound\") can be verified, not type \"" + type.toStdString()
                        + "\"");
            return exitFailure;
        }
        if (! check && kind == products::ProductKind::other)
        {
            printError (path + ": the product type \"" + type.toStdString() + "\" is neither \"sound\" nor \"soft\"");
            return exitFailure;
        }

        // A person on a terminal reads the job's line; scripts read the page's messages.
        ProductSession session (installFolder, arguments.has ("--json") || isatty (STDOUT_FILENO) == 0
                                                   ? ProductSession::PageMessages::printed
                                                   : ProductSession::PageMessages::notPrinted);
        auto& settings = session.getSettings();
        if (check)
        {
            // A check covers the containers that are there: one that is missing is reported here.
            if (const auto missing = missingContainers (*product, settings.getInstallFolder()); ! missing.isEmpty())
            {
                printError (po::stringMember (*product, "name").toStdString() + " is not installed in "
                            + settings.getInstallFolder().getFullPathName().toStdString() + ": missing "
                            + missing.joinIntoString (", ").toStdString());
                return exitFailure;
            }
        }
        else
        {
            // Archive options apply only to install; verify ignores --source, --mirror and
            // --keep-archives.
            if (! applyArchiveSources (arguments, settings))
                return exitUsage;
            // When --max-rate is present this line is skipped, so the settings' limit does not
            // replace the one given for the run.
            if (! arguments.has ("--max-rate"))
                transfer::setDownloadRateLimit (transfer::bytesPerSecondFromMiB (settings.getMaxDownloadRate()));
            transfer::setLanPeers (settings.getLanPeers());
            // Metered downloads are allowed when either the flag is given or the settings say to
            // download anyway.
            transfer::setMeteredDownloadsAllowed (arguments.has ("--allow-metered")
                                                  || settings.getMeteredConnections()
                                                         == AppSettings::MeteredConnections::downloadAnyway);
        }
        // beforeStart is optional; returning false ends with exitFailure before the session runs.
        if (beforeStart && ! beforeStart (*product, settings))
            return exitFailure;
        return session.run (operation, *product);
    }
    catch (const std::exception& error)
    {
        printError (path + ": " + error.what());
        return exitFailure;
    }
}

int installCommand (const Arguments& arguments)
{
    // No beforeStart is passed, so the empty default skips that hook.
    return runProductCommand (arguments, products::ProductOperation::Install);
}

int verifyCommand (const Arguments& arguments)
{
    return runProductCommand (arguments, products::ProductOperation::Check);
}
} // namespace varno::tool
