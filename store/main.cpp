// tavik-store: the local demo store. Serves the store page, a demo account and a catalogue of sound
// banks and applications on the loopback interface, generating the catalogue on first start.
//
//   tavik-store [--cache DIR] [--page DIR] [--port N] [--port-file FILE] [--scenario FILE.js] [--report FILE]
//   [--tavik-reg PROGRAM] [--rate MiB/s] [--previous-release]

#include "base/Utf8Locale.h"
#include "store/CatalogueBuilder.h"
#include "store/StoreServer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

namespace
{
// Written by onSignal and read by the wait loop in main every 100 ms. The loop ends once it is
// true.
std::atomic<bool> stopRequested{ false };
// C linkage because std::signal takes it as a handler. It only stores the flag, so the shutdown
// work runs on the main thread.
extern "C" void onSignal (int)
{
    stopRequested = true;
}

// Returns the argument after the first `name`, for example "8080" from {"--port", "8080"}. When
// the flag is absent or is the last argument, `fallback` is returned.
juce::String argumentAfter (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const auto index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}

/** `installed` (relative to this program's folder) when it exists, as in an install prefix or the
    package, else `built` (the source or build tree this program was built from). */
juce::String installedOrBuilt (const juce::String& installed, const juce::String& built)
{
    // Resolved against the running executable's folder, not the working directory, so the result
    // does not depend on where the program is launched from.
    const auto candidate = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                               .getParentDirectory()
                               .getChildFile (installed);
    return candidate.exists() ? candidate.getFullPathName() : built;
}
} // namespace

int main (int argc, char** argv)
{
    varno::useUtf8CharacterLocale();

    // argv[0], the program path, is skipped.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    // Checked before JUCE is initialised, so printing the usage needs none of the setup below.
    if (args.contains ("--help"))
    {
        std::cout << "usage: tavik-store [--cache DIR] [--page DIR] [--port N] [--port-file FILE] [--scenario FILE.js] "
                     "[--report FILE] [--tavik-reg PROGRAM] [--rate MiB/s] [--previous-release]\n"
                     "Serves the demo store on 127.0.0.1 until interrupted. With --previous-release the\n"
                     "catalogue is the one from before the latest releases: install a bank from it, then\n"
                     "serve the store without it to update that bank by patches.\n";
        return 0;
    }

    // Holds JUCE's initialisation for the rest of main and undoes it when main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    varno::store::StoreServer::Options options;
    options.pageFolder =
        juce::File (argumentAfter (args, "--page", installedOrBuilt ("page", TAVIK_STORE_PAGE_FOLDER)));
    options.cacheFolder = juce::File (argumentAfter (args, "--cache",
                                                     juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                         .getChildFile (".cache/tavik-store")
                                                         .getFullPathName()));
    // Without --port this gives "0", meaning any free port. Text that is not a number also yields
    // 0 from getIntValue.
    options.port = argumentAfter (args, "--port", "0").getIntValue();
    if (const auto scenario = argumentAfter (args, "--scenario", {}); scenario.isNotEmpty())
        options.scenario = juce::File (scenario);
    options.previousRelease = args.contains ("--previous-release");
    // 0, meaning no pacing, when --rate is missing. For example, "--rate 2.5" paces product
    // downloads to 2.5 MiB per second.
    options.downloadMiBPerSecond = argumentAfter (args, "--rate", "0").getDoubleValue();
    if (const auto report = argumentAfter (args, "--report", {}); report.isNotEmpty())
        options.reportFile = juce::File (report);

    // The catalogue is built only when the cache folder lacks it, so later starts reuse the
    // generated files. --tavik-reg is read only here.
    if (! varno::store::CatalogueBuilder::isBuilt (options.cacheFolder))
    {
        std::cout << "tavik-store: building the demo catalogue in " << options.cacheFolder.getFullPathName()
                  << std::endl;
        varno::store::CatalogueBuilder::Options build;
        build.cacheFolder = options.cacheFolder;
        build.tavikReg = juce::File (argumentAfter (
            args, "--tavik-reg", installedOrBuilt (TAVIK_STORE_INSTALLED_REG_PROGRAM, TAVIK_REG_PROGRAM)));
        if (const auto result = varno::store::CatalogueBuilder::build (build); result.failed())
        {
            std::cerr << "tavik-store: cannot build the catalogue: " << result.getErrorMessage() << "\n";
            return 1;
        }
    }

    varno::store::StoreServer server (options);
    if (server.start() == 0)
    {
        std::cerr << "tavik-store: cannot listen on 127.0.0.1\n";
        return 1;
    }
    // Written only after start succeeded, so a script waiting for this file reads the address of a
    // server that is already listening. It holds the base address plus a newline, not just the
    // port.
    if (const auto portFile = argumentAfter (args, "--port-file", {}); portFile.isNotEmpty())
        juce::File (portFile).replaceWithText (server.baseUrl() + "\n", false, false, "\n");
    std::cout << "tavik-store: serving " << server.baseUrl() << "/" << std::endl;

    // Handlers are installed only once the server is up. Until then an interrupt ends the process
    // in the default way.
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    // Polling keeps the handler to one store. stop then runs on the main thread and cuts off
    // downloads in progress.
    while (! stopRequested)
        juce::Thread::sleep (100);
    server.stop();
    return 0;
}
