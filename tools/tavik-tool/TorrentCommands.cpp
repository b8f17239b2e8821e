// torrent and torrent-size: BitTorrent downloads through the torrent manager.

#include "Commands.h"
#include "ToolSupport.h"

#include "transfer/TorrentManager.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace varno::tool
{
namespace
{
/** Runs `body` on a thread of its own while this thread runs the JUCE message loop, which the
    torrent manager's timer needs; the manager is shut down before returning. */
int withMessageLoop (const std::function<int()>& body)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::atomic<int> status{ -1 };
    std::thread worker ([&] { status = body(); });
    while (status.load() < 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    worker.join();
    juce::DeletedAtShutdown::deleteAll();
    return status.load();
}
} // namespace

int torrentCommand (const Arguments& arguments)
{
    const auto torrentFile = fileArgument (arguments.words[0]);
    const auto folder = fileArgument (arguments.words[1]);
    return withMessageLoop (
        [&]
        {
            juce::Array<juce::File> files;
            const int status = runWithProgress (
                torrentFile.getFileName().toStdString(),
                [&] (auto& stop, auto& progress, auto& speed)
                { transfer::TorrentManager::downloadTorrent (torrentFile, folder, files, stop, progress, speed); },
                "stopped; the partial files are kept and the same command resumes them");
            if (status == exitSuccess)
                for (const auto& file : files)
                    std::printf ("%s\n", file.getFullPathName().toRawUTF8());
            return status;
        });
}

int torrentSizeCommand (const Arguments& arguments)
{
    const auto torrentFile = fileArgument (arguments.words[0]);
    return withMessageLoop (
        [&]
        {
            const auto size = transfer::TorrentManager::getTorrentSize (torrentFile);
            std::printf ("%lld\n", static_cast<long long> (size));
            if (size > 0)
                return static_cast<int> (exitSuccess);
            printError ("not a readable torrent: " + torrentFile.getFullPathName().toStdString());
            return static_cast<int> (exitFailure);
        });
}
} // namespace varno::tool
