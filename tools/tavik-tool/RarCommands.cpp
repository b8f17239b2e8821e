// rar-size and extract: RAR archives.

#include "Commands.h"
#include "ToolSupport.h"

#include "transfer/RarExtraction.h"

#include <cstdio>

namespace varno::tool
{
// Prints the archive's unpacked size as a plain decimal number on the standard output. Any
// exception thrown while reading the archive is turned into one error line and exitFailure.
int rarSizeCommand (const Arguments& arguments)
{
    try
    {
        const auto size = transfer::getRarUnpackedSize (fileArgument (arguments.words[0]));
        std::printf ("%lld\n", static_cast<long long> (size));
        return exitSuccess;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}

int extractCommand (const Arguments& arguments)
{
    const auto archive = fileArgument (arguments.words[0]);
    const auto folder = fileArgument (arguments.words[1]);
    // The first word names the archive and the second the destination folder. The lambda runs
    // before runWithProgress returns, so its references to archive and folder stay valid. Ctrl-C
    // reaches extractRar through the stop flag, and the run then ends with exitStopped and the
    // note.
    return runWithProgress (
        archive.getFileName().toStdString(),
        [&] (auto& stop, auto& progress, auto& speed)
        { transfer::extractRar (archive, folder, stop, progress, speed); },
        "stopped; the entries extracted so far are kept");
}
} // namespace varno::tool
