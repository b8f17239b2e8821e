#pragma once

#include "installed/LibraryIndex.h"
#include "products/ProductOperations.h"
#include "products/ProductsTestSupport.h"
#include "fileserver/FileServer.h"
#include "testing/TestSupport.h"
#include "transfer/NetworkTimeouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace varno::products::testing
{
/** Bytes of a sound-bank container: the "ZYB2" head with the MD5 of the body, then the body
    (`bodySize` pseudo-random bytes). */
std::string containerBytes (int bodySize, int seed);

/** Makes a RAR archive holding `files` (stored without folders). */
::testing::AssertionResult makeRar (const juce::File& archive, const juce::Array<juce::File>& files);

/** Makes a .torrent for `content` (a file or a folder) whose only source is a web seed at
    `seedLink` (a folder's address ending in "/"). */
void makeTorrent (const juce::File& content, const juce::File& torrentFile, const std::string& seedLink);

/** For as long as it lives, a server that does not answer or breaks off is tried again for about
    a second, not for the two minutes an outage is waited out; the defaults again afterwards. */
struct QuickRetries
{
    QuickRetries()
    {
        transfer::NetworkTimeouts quick;
        quick.retryWindowSeconds = 1;
        quick.firstRetryPauseMs = 200;
        quick.longestRetryPauseMs = 200;
        transfer::setNetworkTimeouts (quick);
    }
    ~QuickRetries() { transfer::setNetworkTimeouts ({}); }
    QuickRetries (const QuickRetries&) = delete;
    QuickRetries& operator= (const QuickRetries&) = delete;
};

/** The page side of a test: settings with their own install and temporary folders, a recording
    page, free space that the test decides, and the product operations over all of that. */
class ProductFixture : public ::testing::Test
{
protected:
    ProductFixture();
    ~ProductFixture() override;

    /** Calls a page function as the page would, with its first argument given as JSON text. */
    juce::var call (const juce::String& function, const juce::String& argumentJson);

    /** Runs the message loop until the job table is empty. */
    bool waitUntilIdle (int timeoutMs = 20000);
    bool waitFor (std::function<bool()> done, int timeoutMs = 20000);

    /** Starts a fresh session (as after quitting and starting again): new product operations over
        the same settings. */
    void restart();

    /** Serves an archive `archiveName` that holds containers named `names` (each `bodySize` bytes
        of body, the first seeded with `firstSeed`, the next with the following numbers); `damaged`
        names get one flipped body byte after their digest was taken. */
    void serveArchive (const std::string& archiveName, const juce::StringArray& names, int bodySize = 4000,
                       const juce::StringArray& damaged = {}, int firstSeed = 1);

    /** A sound bank's product object whose archive is served at `archiveName`. */
    juce::String soundBank (juce::int64 id, const juce::String& name, const juce::StringArray& files,
                            const std::string& archiveName, juce::int64 sizeEach = 1000,
                            const std::string& torrentLink = {});

    varno::testing::ScratchFolder scratch{ "products" };
    juce::File served = scratch / "served";
    juce::File installFolder = scratch / "install";
    juce::File tmpFolder = scratch / "tmp";
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<AppSettings> settings;
    RecordingMessenger page;
    std::unique_ptr<varno::FileServer> files; // serves `served` at /files/, from the start

    std::atomic<juce::int64> freeBytes{ juce::int64 (1) << 40 };
    std::atomic<bool> realFreeSpace{ false }; // the volumes' own free space instead of freeBytes
    std::atomic<int> quitRequests{ 0 };
    /** Called on a job's worker as it enters a stage (the enteringStage hook). Set before the job
        starts. */
    std::function<void (const Job&)> onStage;
    /** An `onStage` that holds the first job entering `stage` there until that job is told to stop
        (by a pause, a cancel or the fixture's end). */
    std::function<void (const Job&)> holdOnceAt (JobStatus stage);
    juce::Array<juce::File> revealed; // message thread reads after the job ended
    std::shared_ptr<ProductOperations> ops;
};
} // namespace varno::products::testing
