// scan: what the products command reports for a list of products: which sound banks and
// applications are installed, where, and at which version.

#include "Commands.h"
#include "ToolSupport.h"

#include "base/JsonReader.h"
#include "installed/ApplicationDiscovery.h"
#include "installed/SoundBankLibrary.h"
#include "products/ProductObject.h"
#include "settings/AppInfo.h"
#include "settings/AppSettings.h"

#include <cstdio>
#include <stdexcept>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

/** The user's library folders, as the application's settings file gives them. */
juce::Array<juce::File> libraryFolders()
{
    // The properties object lives only for this call, and only the returned folder list leaves it.
    juce::PropertiesFile properties (settingsFileOptions());
    return AppSettings (&properties).getLibraryFolders();
}

// Splits the list into sound banks and applications and drops every other kind. Each group is then
// scanned in place, and the entries are reported with all banks first and then all applications.
// So an input of [application A, bank B] comes out as [B, A].
juce::var scan (const juce::var& list)
{
    std::vector<SoundBankProduct> soundBanks;
    std::vector<SoftwareProduct> applications;
    // Anything thrown while a product's members are read ends the whole scan in scanCommand's
    // catch, so no partial result is printed.
    for (int i = 0; i < po::size (list); ++i)
    {
        const auto object = po::element (list, i);
        const auto kind = po::kindOf (object);
        const auto id = po::int64Member (object, "id");
        const auto name = po::stringMember (object, "name");
        const auto version = po::stringMember (object, "version");
        if (kind == products::ProductKind::soundBank)
        {
            SoundBankProduct product;
            product.productId = id;
            product.name = name;
            product.version = version;
            // Only the "name" member of each element of the bank's "files" array is passed on to
            // the library scan.
            const auto files = po::member (object, "files");
            for (int f = 0; f < po::size (files); ++f)
                product.files.add (po::stringMember (po::element (files, f), "name"));
            soundBanks.push_back (product);
        }
        else if (kind == products::ProductKind::application)
        {
            SoftwareProduct product;
            product.productId = id;
            product.name = name;
            product.version = version;
            applications.push_back (product);
        }
    }

    // Both scans fill the installed, version, path, offline and folder fields inside these
    // vectors, which the loops below then read. That is why these calls must come first.
    installed::SoundBankLibrary (libraryFolders()).scanSoundBanks (soundBanks, true);
    installed::scanApplications (applications, AppInfo::version);

    juce::Array<juce::var> result;
    for (const auto& product : soundBanks)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", product.productId);
        // Only the first path found is reported, or an empty string when there is none.
        entry->setProperty ("path", product.paths.isEmpty() ? juce::String() : product.paths[0].getFullPathName());
        entry->setProperty ("installed", product.installed);
        entry->setProperty ("version", product.installedVersion);
        // Only offline banks carry the "offline" and "folder" members; every other entry leaves
        // them out.
        if (product.offline)
        {
            entry->setProperty ("offline", true);
            entry->setProperty ("folder", product.folder.getFullPathName());
        }
        result.add (juce::var (entry));
    }
    for (const auto& product : applications)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", product.productId);
        entry->setProperty ("installed", product.installed);
        // Applications always report an empty path, so every entry has the same "path" member.
        entry->setProperty ("path", juce::String());
        entry->setProperty ("version", product.installedVersion);
        result.add (juce::var (entry));
    }
    return result;
}
} // namespace

int scanCommand (const Arguments& arguments)
{
    const auto file = fileArgument (arguments.words[0]);
    // The file is checked for existence first, so a wrong path gets its own message instead of a
    // JSON error.
    if (! file.existsAsFile())
    {
        printError ("no such file: " + file.getFullPathName().toStdString());
        return exitFailure;
    }

    juce::var list;
    std::string failure;
    try
    {
        list = readJson (file);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    // A reading exception and valid JSON that is not an array both give this message. Only the
    // exception adds its reason in parentheses.
    if (! failure.empty() || ! list.isArray())
    {
        printError (file.getFullPathName().toStdString() + ": not a JSON array of products"
                    + (failure.empty() ? std::string() : " (" + failure + ")"));
        return exitFailure;
    }

    try
    {
        // The true argument asks JUCE to write the whole result as one line of JSON.
        std::printf ("%s\n", juce::JSON::toString (scan (list), true).toRawUTF8());
        return exitSuccess;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}
} // namespace varno::tool
