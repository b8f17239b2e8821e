// check: sound-bank containers against the digest in their headers.

#include "Commands.h"
#include "ToolSupport.h"

#include "transfer/IntegrityCheck.h"

#include <cstdio>

namespace varno::tool
{
int checkCommand (const Arguments& arguments)
{
    int status = exitSuccess;
    for (const auto& path : arguments.words)
    {
        const auto file = fileArgument (path);
        // Set only inside the callback, so it stays false unless the check there reports intact.
        bool passed = false;
        const int run = runWithProgress (file.getFileName().toStdString(),
                                         [&] (auto& stop, auto& progress, auto& speed) {
                                             passed = transfer::checkContainerIntegrity (file, stop, progress, speed)
                                                      == transfer::IntegrityOutcome::intact;
                                         });
        // A stop ends the whole command at once: later files are not checked, and this one gets no
        // OK or FAILED line.
        if (run == exitStopped)
        {
            printError ("stopped");
            return exitStopped;
        }
        std::printf ("%s: %s\n", path.c_str(), passed ? "OK" : "FAILED");
        // Flushed after each file so that its result appears before the next check starts.
        std::fflush (stdout);
        if (! passed)
            status = exitFailure;
    }
    // exitFailure when any file failed, even if later ones passed.
    return status;
}
} // namespace varno::tool
