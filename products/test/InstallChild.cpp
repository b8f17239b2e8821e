// A session of the product operations in a process of its own, for the tests that kill an install
// (SIGKILL) in one of its stages and then start a new session over what the killed one left.
//
//     products_install_child SCRATCH_FOLDER STAGE PRODUCT_JSON [torrent]
//
// Settings as the product fixture keeps them under SCRATCH_FOLDER (install folder "install",
// temporary folder "tmp", direct downloads unless "torrent" is given), then clientDownload of the
// product, as the page calls it. The process stops itself (products/test/ChildStop.h: SIGSTOP, or on
// Windows its end), for the test to kill it, once the stage is under way:
//   extraction  when 1 MiB of the first container has been written (the file size limit is set to
//               1 MiB as the extraction begins; the library writes in 1 MiB blocks, so the next
//               write is refused with SIGXFSZ, whose handler stops the process); Linux only;
//   patching    when 1 MiB of the first container's copy for an update by patches has been written
//               (the same file size limit, set as the patching begins); Linux only;
//   check       as the integrity check begins;
//   none        never (a test kills it where it wants, for example during a slowed download).
// Router messages are printed on standard output, one a line. Exit status 0 when the install
// ended without the stage being reached, 2 for bad arguments.

#include "base/JsonReader.h"
#include "products/ProductOperations.h"
#include "products/test/ChildStop.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

namespace
{
class PrintingMessenger : public varno::products::PageMessenger
{
public:
    void callRouter (const juce::var& message) override
    {
        std::printf ("%s\n", juce::JSON::toString (message, true).toRawUTF8());
        std::fflush (stdout);
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 && ! (argc == 5 && std::string (argv[4]) == "torrent"))
    {
        std::fprintf (stderr, "usage: %s SCRATCH_FOLDER extraction|patching|check|none PRODUCT_JSON [torrent]\n",
                      argv[0]);
        return 2;
    }
    const juce::File scratch (juce::String::fromUTF8 (argv[1]));
    const juce::String stage (argv[2]);
    const auto product = varno::readJson (juce::String::fromUTF8 (argv[3]));
    if (! scratch.isDirectory() || ! product.isObject()
        || (stage != "extraction" && stage != "patching" && stage != "check" && stage != "none"))
    {
        std::fprintf (stderr, "bad arguments\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto options = varno::settingsFileOptions();
    options.folderName = scratch.getChildFile ("child-settings").getFullPathName();
    juce::PropertiesFile properties (options);
    varno::AppSettings settings (&properties);
    settings.setInstallFolder (scratch.getChildFile ("install"));
    settings.setTmpFolder (scratch.getChildFile ("tmp"));
    settings.setDirectDownload (argc == 4);

    varno::products::ProductHooks hooks;
    hooks.quitApplication = [] {};
    hooks.runningVersion = "3.0.15";
    hooks.enteringStage = [stage] (const varno::products::Job& job)
    {
        if ((stage == "extraction" && job.getStatus() == varno::products::JobStatus::Extracting)
            || (stage == "patching" && job.getStatus() == varno::products::JobStatus::Patching))
            varno::products::testing::stopAfterWriting (1 << 20);
        if (stage == "check" && job.getStatus() == varno::products::JobStatus::CheckingIntegrity)
            varno::products::testing::stopThisProcess();
    };

    PrintingMessenger page;
    auto operations = std::make_shared<varno::products::ProductOperations> (page, settings, hooks);
    operations->clientDownload (product);
    while (operations->hasJobs())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    operations->close();
    return 0;
}
