// repair and adopt: an install of a sound bank that is in place at the offered version fetches only
// its missing and damaged containers; these commands say which, and how much, before they start.

#include "Commands.h"
#include "ProductSession.h"
#include "ToolSupport.h"

#include "base/ChildPath.h"
#include "installed/SoundBankLibrary.h"
#include "products/ProductObject.h"
#include "products/RepairPlan.h"
#include "products/SoundBankFiles.h"
#include "transfer/DescribeSize.h"
#include "transfer/IntegrityCheck.h"

#include <unistd.h>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

/** The folder an install of the bank works in, as the install job decides it: where it is
    installed, else the first library folder holding some of its containers, else where it was last
    seen, else the install folder. */
juce::File folderOfBank (const juce::var& product, const juce::StringArray& names, AppSettings& settings)
{
    std::vector<SoundBankProduct> banks (1);
    banks.front().productId = po::int64Member (product, "id");
    banks.front().files = names;
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (banks, false);
    const auto& bank = banks.front();
    if (bank.installed && ! bank.offline && ! bank.paths.isEmpty())
        return bank.paths.getFirst().getParentDirectory();
    if (const auto holding = products::folderHoldingPart (settings.getLibraryFolders(), names); holding != juce::File())
        return holding;
    if (bank.installed && ! bank.paths.isEmpty())
        return bank.paths.getFirst().getParentDirectory();
    return settings.getInstallFolder();
}

/** The line ["repair", plan] for scripts. */
std::string planLine (juce::DynamicObject* plan)
{
    juce::Array<juce::var> line;
    line.add ("repair");
    line.add (juce::var (plan));
    return juce::JSON::toString (line, true).toStdString();
}

juce::var namesArray (const juce::StringArray& names)
{
    juce::Array<juce::var> array;
    for (const auto& name : names)
        array.add (name);
    return array;
}

/** Checks the bank where it lies and prints what the install will fetch: lines for a person, or
    for scripts (`json`) one line ["repair", {"folder", "repair", "intact", "missing", "damaged",
    "fetch", "bytes"}] before the page's messages. */
bool printRepairPlan (const juce::var& product, AppSettings& settings, bool json)
{
    const auto name = po::stringMember (product, "name").toStdString();
    if (po::kindOf (product) != products::ProductKind::soundBank)
    {
        printError (name + ": only sound banks (type \"sound\") can be repaired");
        return false;
    }
    const auto files = products::readSoundBankFiles (po::member (product, "files"));
    const auto version = po::stringMember (product, "version");
    const auto folder = folderOfBank (product, files.names, settings);
    const auto where = folder.getFullPathName().toStdString();
    if (! products::isRepairOf (folder, files.names, version))
    {
        if (json)
        {
            auto* plan = new juce::DynamicObject();
            plan->setProperty ("folder", folder.getFullPathName());
            plan->setProperty ("repair", false);
            printOutputLine (planLine (plan));
            return true;
        }
        printOutputLine (name + " is not in " + where + " at version " + version.toStdString()
                         + ": the whole bank will be installed");
        return true;
    }

    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
    const auto plan =
        products::planRepair (files.entries, folder,
                              [&] (const juce::File& container)
                              { return transfer::checkContainerIntegrity (container, stop, progress, speed); });
    if (json)
    {
        auto* shown = new juce::DynamicObject();
        shown->setProperty ("folder", folder.getFullPathName());
        shown->setProperty ("repair", true);
        shown->setProperty ("intact", namesArray (plan.intact));
        shown->setProperty ("missing", namesArray (plan.missing));
        shown->setProperty ("damaged", namesArray (plan.damaged));
        shown->setProperty ("fetch", namesArray (plan.toFetch()));
        shown->setProperty ("bytes", plan.bytes);
        printOutputLine (planLine (shown));
        return true;
    }
    // The page's names, shown where they lie (a name that would leave the folder as it is).
    const auto placeOf = [&] (const juce::String& name)
    {
        const auto file = childFile (folder, name);
        return (file.has_value() ? file->getFullPathName() : name).toStdString();
    };
    for (const auto& missing : plan.missing)
        printOutputLine ("missing: " + placeOf (missing));
    for (const auto& damaged : plan.damaged)
        printOutputLine ("damaged: " + placeOf (damaged));
    if (plan.nothingToFetch())
    {
        printOutputLine (name + ": all " + std::to_string (plan.intact.size()) + " containers in " + where
                         + " are intact; nothing to fetch");
        return true;
    }
    printOutputLine (name + ": fetching " + plan.toFetch().joinIntoString (", ").toStdString() + " ("
                     + transfer::describeSize (plan.bytes).toStdString() + ", " + std::to_string (plan.bytes)
                     + " bytes); keeping " + std::to_string (plan.intact.size()) + " intact");
    return true;
}
/** Output is printed as the page's messages are: JSON lines with --json or when it is no terminal. */
bool jsonOutput (const Arguments& arguments)
{
    return arguments.has ("--json") || isatty (STDOUT_FILENO) == 0;
}

BeforeStart planPrinter (const Arguments& arguments)
{
    const bool json = jsonOutput (arguments);
    return [json] (const juce::var& product, AppSettings& settings)
    { return printRepairPlan (product, settings, json); };
}
} // namespace

int repairCommand (const Arguments& arguments)
{
    return runProductCommand (arguments, products::ProductOperation::Install, planPrinter (arguments));
}

int adoptCommand (const Arguments& arguments)
{
    const auto folder = fileArgument (arguments.words[1]);
    if (! folder.isDirectory())
    {
        printError ("not a folder: " + folder.getFullPathName().toStdString());
        return exitFailure;
    }
    // The folder joins the library (its containers checked and recorded) unless it is in it.
    if (const int added = adoptIntoLibrary (folder, jsonOutput (arguments)); added != exitSuccess)
        return added;
    auto install = arguments;
    install.words.resize (1);
    install.values["--install-folder"] = folder.getFullPathName().toStdString();
    return runProductCommand (install, products::ProductOperation::Install, planPrinter (arguments));
}
} // namespace varno::tool
