// download, length and reachable: the HTTP downloader.

#include "Commands.h"
#include "ToolSupport.h"

#include "transfer/HttpDownloader.h"

#include <cstdio>

namespace varno::tool
{
namespace
{
// Command-line words arrive as UTF-8 bytes, so they are decoded as UTF-8 before they become a URL;
// other bytes would otherwise be misread.
juce::URL urlOf (const std::string& text)
{
    return juce::URL (juce::String::fromUTF8 (text.c_str()));
}
} // namespace

int downloadCommand (const Arguments& arguments)
{
    // words[0] and words[1] are read without bounds checks because the dispatcher checks the word
    // count against this command's minWords before run is called.
    const auto url = urlOf (arguments.words[0]);
    const auto destination = fileArgument (arguments.words[1]);
    const bool httpLogging = arguments.has ("--http-log");
    // runWithProgress runs the download under the stop flag. The last argument is the message
    // shown when Ctrl-C stops it.
    return runWithProgress (
        destination.getFileName().toStdString(),
        [&] (auto& stop, auto& progress, auto& speed)
        { transfer::downloadToFile (url, destination, stop, progress, speed, httpLogging); },
        "stopped; the partial file is kept and the same command resumes it");
}

int lengthCommand (const Arguments& arguments)
{
    try
    {
        const auto length =
            transfer::getContentLength (urlOf (arguments.words[0]), stopFlag(), arguments.has ("--http-log"));
        // A result obtained after a stop request is not printed; the command exits with
        // exitStopped instead.
        if (stopFlag())
            return exitStopped;
        std::printf ("%lld\n", static_cast<long long> (length));
        return exitSuccess;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}

int reachableCommand (const Arguments& arguments)
{
    try
    {
        const bool reachable =
            transfer::isUrlReachable (urlOf (arguments.words[0]), stopFlag(), arguments.has ("--http-log"));
        if (stopFlag())
            return exitStopped;
        std::printf ("%s\n", reachable ? "reachable" : "unreachable");
        // The word is printed either way, but only a reachable URL exits with success, so a script
        // can test the exit status alone.
        return reachable ? exitSuccess : exitFailure;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}
} // namespace varno::tool
