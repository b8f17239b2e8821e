// End-to-end tests: the real application, started under the test display in this test's private
// home, shows the store page of a local store server with a small catalogue. A scenario script,
// which the server adds to the page, clicks the page's own buttons as a user would and reports what
// the page shows (POST api/report, one JSON line per report); the tests assert on those reports and
// on what the application left on disk and in the registry store.

#include "base/JsonReader.h"
#include "fs2/ContentDigest.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "store/CatalogueBuilder.h"
#include "store/EndToEndKeyboard.h"
#include "store/StoreServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace varno::store
{
namespace
{
constexpr juce::int64 httpBankId = 101;
constexpr juce::int64 torrentBankId = 102;
constexpr juce::int64 secondHttpBankId = 103;
constexpr juce::int64 applicationId = 201;

constexpr const char* uninstallKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

/** A small catalogue that builds in a moment: three sound banks of a few hundred KiB (the second
    offered over BitTorrent too, the others over HTTP only) and one application. */
std::vector<CatalogueBuilder::Product> smallCatalogue (const juce::String& bankVersion = "1.0.0",
                                                       bool offerPatch = false)
{
    auto samples = [] (const juce::String& folder, int count, int sizeKiB = 128)
    {
        std::vector<CatalogueBuilder::SampleFile> files;
        for (int i = 1; i <= count; ++i)
            files.push_back ({ folder + "/Sample " + juce::String (i) + ".wav", sizeKiB });
        return files;
    };
    // With a patch offer the piano's samples are larger, so that the patch (one sample) and the
    // whole bank differ in size on the page; a later version records its second sample again.
    const auto pianoAt1 = samples ("Felt", 4, offerPatch ? 1024 : 128);
    auto piano = pianoAt1;
    std::vector<CatalogueBuilder::Release> earlier;
    if (offerPatch && bankVersion != "1.0.0")
    {
        piano[1].revision = 1;
        earlier.push_back ({ "1.0.0", { { "Felt Piano.zyb", pianoAt1 } } });
    }
    return {
        { httpBankId, "sound", "Felt Piano", bankVersion, "A piano.", { { "Felt Piano.zyb", piano } }, false, earlier },
        { torrentBankId,
          "sound",
          "Glass Textures",
          "2.0.1",
          "Glass.",
          { { "Glass Textures A.zyb", samples ("Bowed", 2) }, { "Glass Textures B.zyb", samples ("Struck", 2) } } },
        { secondHttpBankId,
          "sound",
          "Analog Drums",
          "1.0.3",
          "Drums.",
          { { "Analog Drums Kit 1.zyb", samples ("Kit 1", 2) } },
          false },
        { applicationId, "soft", "Tavik Tuner", "1.1.0", "A tuner.", {} },
    };
}

class StoreEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            << "these tests start the application and need an X display: run them through ./tavik test";
        cache = varno::testing::testHome().getChildFile ("store-cache");
        reportFile = varno::testing::testHome().getChildFile ("reports.jsonl");
        appOutput = varno::testing::testHome().getChildFile ("app-output.txt");
        reportFile.deleteFile();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << diagnostics() << std::flush;
        stopApplication();
        if (server != nullptr)
            server->stop();
    }

    void buildCatalogue (const juce::String& bankVersion = "1.0.0", bool offerPatch = false)
    {
        CatalogueBuilder::Options options;
        options.cacheFolder = cache;
        options.tavikReg = juce::File (TAVIK_REG_PROGRAM);
        options.products = smallCatalogue (bankVersion, offerPatch);
        const auto result = CatalogueBuilder::build (options);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    /** The served file of a product (the archive or installer named by its first link). */
    juce::File servedFile (juce::int64 id)
    {
        const auto catalogue = readJson (cache.getChildFile ("catalogue.json"));
        for (const auto& product : *catalogue["products"].getArray())
            if ((juce::int64) product["id"] == id)
                return cache.getChildFile ("files").getChildFile (
                    product["files"][0]["link"].toString().fromLastOccurrenceOf ("/", false, false));
        return {};
    }

    /** The catalogue's patch offer for a product's first file; void when it has none. */
    juce::var patchOffer (juce::int64 id)
    {
        const auto catalogue = readJson (cache.getChildFile ("catalogue.json"));
        for (const auto& product : *catalogue["products"].getArray())
            if ((juce::int64) product["id"] == id)
                return product["files"][0]["patches"][0];
        return {};
    }

    /** Whether the store was asked for the file `name` (GET or HEAD). */
    bool wasRequested (const juce::String& name) const
    {
        for (const auto& [request, range] : requestsOfFiles())
            if (request.fromFirstOccurrenceOf (" ", false, false) == name)
                return true;
        return false;
    }

    /** Installs the piano at 1.0.0, moves the catalogue to 1.1.0 with a patch from 1.0.0 (changed by
        `spoil` before the page sees it) and lets the scenario update the piano. */
    void updateThePianoByPatch (const std::function<void()>& spoil = {})
    {
        buildCatalogue ("1.0.0", true);
        startStore ("e2e-patch-update");
        startApplication();
        ASSERT_TRUE (waitForStep ("installed"));
        EXPECT_EQ (report ("installed")["view"]["text"].toString(), "Installed, version 1.0.0");

        // The new catalogue is made aside and spoiled there, then its files go into place with the
        // catalogue itself last, so the page never sees a catalogue whose files are not served yet.
        const auto served = cache;
        cache = cache.getSiblingFile ("store-cache-next");
        buildCatalogue ("1.1.0", true);
        ASSERT_TRUE (patchOffer (httpBankId).isObject());
        newDigest = patchOffer (httpBankId)["digest"].toString();
        if (spoil)
            spoil();
        for (const auto& file : cache.getChildFile ("files").findChildFiles (juce::File::findFiles, false))
            ASSERT_TRUE (file.copyFileTo (served.getChildFile ("files").getChildFile (file.getFileName())));
        ASSERT_EQ (std::rename (cache.getChildFile ("catalogue.json").getFullPathName().toRawUTF8(),
                                served.getChildFile ("catalogue.json").getFullPathName().toRawUTF8()),
                   0);
        cache.deleteRecursively();
        cache = served;
        ASSERT_TRUE (waitForStep ("done"));
    }

    juce::String newDigest;

    /** Starts the store with the scenario store/scenarios/NAME.js; `bytesPerSecond` slows the
        downloads down for scenarios that act while one runs. */
    void startStore (const juce::String& scenarioName, int bytesPerSecond = 0, int port = 0)
    {
        StoreServer::Options options;
        options.port = port;
        options.onFileRequest = [this] (const juce::String& method, const juce::String& name, const juce::String& range)
        {
            const std::lock_guard<std::mutex> lock (requestsLock);
            fileRequests.push_back ({ method + " " + name, range });
        };
        options.pageFolder = juce::File (TAVIK_STORE_PAGE_FOLDER);
        options.cacheFolder = cache;
        options.scenario = juce::File (TAVIK_STORE_SCENARIO_FOLDER).getChildFile (scenarioName + ".js");
        ASSERT_TRUE (options.scenario.existsAsFile()) << options.scenario.getFullPathName();
        options.reportFile = reportFile;
        options.downloadMiBPerSecond = bytesPerSecond / 1048576.0;
        server = std::make_unique<StoreServer> (options);
        ASSERT_GT (server->start(), 0) << "the store server cannot listen";

        // Point the application at the store ("PageBaseUrl" in its settings file).
        const auto settings = platform::applicationFolder().getChildFile ("Varno Tavik.settings");
        settings.getParentDirectory().createDirectory();
        ASSERT_TRUE (settings.replaceWithText (
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"PageBaseUrl\" val=\""
            + server->baseUrl() + "\"/>\n</PROPERTIES>\n"));
    }

    void startApplication()
    {
        static std::string program = TAVIK_APP_EXECUTABLE;
        std::vector<char*> argv{ program.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, appOutput.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        const auto failed = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_EQ (failed, 0) << "cannot start " << program;
    }

    /** Asks the application to quit as the window's close button does; returns its exit status,
        or -1 when it had to be killed. With `answerYes` the Return key is pressed now and then,
        which answers the question asked when jobs are running. */
    int stopApplication (int timeoutMs = 20000, bool answerYes = false)
    {
        if (pid <= 0)
            return 0;
        kill (pid, SIGTERM);
        int status = 0;
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            if (answerYes && waited % 1000 == 500)
                pressReturnKey();
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            juce::Thread::sleep (50);
        }
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        return -1;
    }

    std::vector<juce::var> reports() const
    {
        juce::StringArray lines;
        lines.addLines (reportFile.loadFileAsString());
        std::vector<juce::var> parsed;
        for (const auto& line : lines)
            if (line.isNotEmpty())
                parsed.push_back (readJson (line));
        return parsed;
    }

    /** The report of a step (the last one by that name); void when there is none. */
    juce::var report (const juce::String& step) const
    {
        juce::var found;
        for (const auto& r : reports())
            if (r["step"].toString() == step)
                found = r;
        return found;
    }

    /** What to show when a step fails: the scenario's reports and the end of the application's log
        and output. */
    std::string diagnostics() const
    {
        auto tail = [] (const juce::File& file)
        {
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());
            lines.removeRange (0, lines.size() - 40);
            return lines.joinIntoString ("\n");
        };
        const auto log = platform::applicationFolder().getChildFile ("Varno Tavik.log");
        juce::String requests;
        for (const auto& [name, range] : requestsOfFiles())
            requests << name << " " << range << "\n";
        return ("\n--- reports:\n" + reportFile.loadFileAsString() + "--- requests for files:\n" + requests
                + "--- application log (end):\n" + tail (log) + "\n--- application output (end):\n" + tail (appOutput)
                + "\n")
            .toStdString();
    }

    /** Waits for the scenario to report `step`; false (with the reason recorded as a test failure)
        when it reports a failure instead, or nothing in time. */
    bool waitForStep (const juce::String& step, int timeoutMs = 90000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 100)
        {
            if (! report (step).isVoid())
                return true;
            if (const auto failure = report ("failed"); ! failure.isVoid())
            {
                ADD_FAILURE() << "the scenario failed before \"" << step << "\": " << failure["error"].toString();
                return false;
            }
            int status = 0;
            if (pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                ADD_FAILURE() << "the application ended before the scenario reported \"" << step << "\"";
                return false;
            }
            juce::Thread::sleep (100);
        }
        ADD_FAILURE() << "no report \"" << step << "\" within " << timeoutMs / 1000 << " s";
        return false;
    }

    static juce::String stateOf (const juce::var& step) { return step["view"]["state"].toString(); }

    std::vector<std::pair<juce::String, juce::String>> requestsOfFiles() const
    {
        const std::lock_guard<std::mutex> lock (requestsLock);
        return fileRequests;
    }

    juce::File cache, reportFile, appOutput;
    mutable std::mutex requestsLock;
    std::vector<std::pair<juce::String, juce::String>> fileRequests; // "METHOD name", Range header
    std::unique_ptr<StoreServer> server;
    pid_t pid = -1;
};
} // namespace

TEST_F (StoreEndToEnd, SoundBankOverHttpInstallsVerifiesAndDeletesThenTheUserSignsInAndOut)
{
    buildCatalogue();
    startStore ("e2e-http-bank", 256 * 1024);
    startApplication();
    ASSERT_TRUE (waitForStep ("done"));

    EXPECT_EQ (stateOf (report ("catalogue")), "available");
    const auto progress = report ("progress");
    EXPECT_EQ (stateOf (progress), "working");
    EXPECT_TRUE (progress["view"]["buttons"].indexOf ("pause") >= 0);

    const auto installed = report ("installed");
    EXPECT_EQ (stateOf (installed), "installed");
    EXPECT_EQ (installed["view"]["text"].toString(), "Installed, version 1.0.0");
    const auto container = juce::File (installed["installed"]["path"].toString());
    EXPECT_EQ (container.getFileName(), "Felt Piano.zyb");

    EXPECT_TRUE (report ("verified")["notice"].toString().contains ("Felt Piano verified: every file is intact"));

    const auto deleted = report ("deleted");
    EXPECT_EQ (stateOf (deleted), "available");
    EXPECT_EQ (deleted["view"]["text"].toString(), "Not installed");
    EXPECT_FALSE (container.exists());

    // Signed in, the header names the account and offers "Sign out" instead of the fields; signing
    // out brings the fields back and clears the application's stored token.
    const auto account = report ("account");
    EXPECT_EQ (juce::JSON::toString (account["signedOut"], true), R"({"form": true, "signedIn": false, "name": ""})");
    EXPECT_EQ (juce::JSON::toString (account["signedIn"], true),
               R"({"form": false, "signedIn": true, "name": "Demo User"})");
    EXPECT_EQ (juce::JSON::toString (account["afterSignOut"], true),
               R"({"form": true, "signedIn": false, "name": ""})");
    EXPECT_FALSE (account["address"].toString().contains ("token=")) << account["address"].toString();
    EXPECT_EQ (stopApplication(), 0);
    const auto settings = platform::applicationFolder().getChildFile ("Varno Tavik.settings").loadFileAsString();
    EXPECT_TRUE (settings.contains ("<VALUE name=\"LoginToken\" val=\"\"/>")) << settings;
}

TEST_F (StoreEndToEnd, SoundBankOverBitTorrentInstalls)
{
    buildCatalogue();
    startStore ("e2e-torrent-bank");
    startApplication();
    ASSERT_TRUE (waitForStep ("done"));

    const auto installed = report ("installed");
    EXPECT_EQ (stateOf (installed), "installed");
    EXPECT_EQ (installed["view"]["text"].toString(), "Installed, version 2.0.1");
    const auto folder = juce::File (installed["installed"]["path"].toString()).getParentDirectory();
    for (const auto* name : { "Glass Textures A.zyb", "Glass Textures B.zyb" })
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name << " in " << folder.getFullPathName();
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, AVerifyThatFindsADamagedContainerOffersItsRepairWhichLeavesTheIntactOneAlone)
{
    buildCatalogue();
    startStore ("e2e-repair");
    startApplication();
    ASSERT_TRUE (waitForStep ("installed"));
    const auto folder = juce::File (report ("installed")["installed"]["path"].toString()).getParentDirectory();
    const auto kept = folder.getChildFile ("Glass Textures A.zyb");
    const auto damaged = folder.getChildFile ("Glass Textures B.zyb");
    ASSERT_TRUE (damaged.existsAsFile()) << damaged.getFullPathName();
    const auto keptModified = kept.getLastModificationTime();
    const auto original = varno::testing::readBytes (damaged);
    auto bytes = original;
    bytes[bytes.size() / 2] = static_cast<char> (bytes[bytes.size() / 2] ^ 1);
    varno::testing::writeBytes (damaged, bytes);

    // The page learns of the damage as a user would, by verifying; the catalogue's mark only tells
    // the scenario that the file has been damaged.
    auto catalogue = readJson (cache.getChildFile ("catalogue.json"));
    for (auto& product : *catalogue["products"].getArray())
        if ((juce::int64) product["id"] == torrentBankId)
            product.getDynamicObject()->setProperty ("damagedByTest", true);
    const auto next = cache.getChildFile ("catalogue.json.next");
    ASSERT_TRUE (next.replaceWithText (juce::JSON::toString (catalogue, true)));
    ASSERT_TRUE (next.moveFileTo (cache.getChildFile ("catalogue.json")));
    const auto fetchesBefore = requestsOfFiles().size();

    ASSERT_TRUE (waitForStep ("done"));
    EXPECT_EQ (report ("offered")["label"].toString(), "Repair (1 MB)");
    EXPECT_EQ (stateOf (report ("repaired")), "installed");
    EXPECT_TRUE (varno::testing::readBytes (damaged) == original) << "the damaged container was not repaired";
    EXPECT_EQ (kept.getLastModificationTime(), keptModified) << "the intact container was not touched";
    EXPECT_GT (requestsOfFiles().size(), fetchesBefore) << "the damaged container was fetched again";
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, DownloadPausesResumesAndCancels)
{
    buildCatalogue();
    startStore ("e2e-pause-cancel", 128 * 1024);
    startApplication();
    ASSERT_TRUE (waitForStep ("done", 120000));

    const auto paused = report ("paused");
    EXPECT_EQ (stateOf (paused), "paused");
    EXPECT_TRUE (paused["view"]["status"].toString().startsWith ("Paused"));
    EXPECT_TRUE (paused["view"]["buttons"].indexOf ("resume") >= 0);
    EXPECT_EQ (stateOf (report ("resumed")), "working");
    EXPECT_EQ (stateOf (report ("installed")), "installed");

    EXPECT_EQ (stateOf (report ("cancelling")), "working");
    const auto cancelled = report ("cancelled");
    EXPECT_EQ (stateOf (cancelled), "available");
    EXPECT_EQ (cancelled["view"]["text"].toString(), "Not installed");
    EXPECT_FALSE (cancelled["notices"].toString().contains ("Analog Drums"));
    const auto soundBanks = juce::File (report ("installed")["installed"]["path"].toString()).getParentDirectory();
    EXPECT_FALSE (soundBanks.getChildFile ("Analog Drums Kit 1.zyb").exists()) << soundBanks.getFullPathName();
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, ApplicationInstallsAndUninstallsSilently)
{
    buildCatalogue();
    startStore ("e2e-application");
    startApplication();
    ASSERT_TRUE (waitForStep ("installed"));

    const auto key = juce::String (uninstallKey) + "TavikTuner_is1";
    const auto dataHome = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}));
    const auto installedProgram = dataHome.getChildFile ("Varno/Tavik Tuner/tavik-tuner");
    EXPECT_TRUE (installedProgram.existsAsFile()) << installedProgram.getFullPathName();
    EXPECT_EQ (platform::Registry::getValue (key + "\\Publisher"), "Varno");
    EXPECT_EQ (platform::Registry::getValue (key + "\\DisplayVersion"), "1.1.0");
    EXPECT_EQ (stateOf (report ("installed")), "installed");
    // An application shows its version like a sound bank and offers its uninstaller, not a check.
    EXPECT_EQ (report ("installed")["view"]["text"].toString(), "Installed, version 1.1.0");
    EXPECT_EQ (juce::JSON::toString (report ("installed")["view"]["buttons"], true), "[\"delete\"]");
    // The catalogue offers an installer for each system; only this system's is fetched.
    for (const auto& [request, range] : requestsOfFiles())
        EXPECT_FALSE (request.endsWith ("-setup.exe")) << request;

    ASSERT_TRUE (waitForStep ("done"));
    EXPECT_EQ (stateOf (report ("removed")), "available");
    EXPECT_FALSE (installedProgram.exists());
    EXPECT_FALSE (platform::Registry::keyExists (key));
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, SoundBankUpdatesToANewerVersion)
{
    buildCatalogue ("1.0.0");
    startStore ("e2e-update");
    startApplication();
    ASSERT_TRUE (waitForStep ("installed"));
    EXPECT_EQ (report ("installed")["view"]["text"].toString(), "Installed, version 1.0.0");

    buildCatalogue ("1.1.0"); // the store now offers a newer version; the scenario reloads the page
    ASSERT_TRUE (waitForStep ("done"));
    EXPECT_EQ (report ("offered")["view"]["text"].toString(), "Update available (installed 1.0.0)");
    const auto updated = report ("updated");
    EXPECT_EQ (updated["view"]["text"].toString(), "Installed, version 1.1.0");
    EXPECT_EQ (updated["installed"]["version"].toString(), "1.1.0");
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, SoundBankUpdatesByPatchWithoutDownloadingTheArchive)
{
    updateThePianoByPatch();
    if (HasFatalFailure())
        return;
    const auto offer = patchOffer (httpBankId);
    EXPECT_EQ (report ("offered")["label"].toString(), "Update (1 MB)"); // the bank is 4 MB

    const auto updated = report ("updated");
    EXPECT_EQ (updated["view"]["text"].toString(), "Installed, version 1.1.0");
    EXPECT_EQ (updated["installed"]["version"].toString(), "1.1.0");
    const auto container = juce::File (updated["installed"]["path"].toString());
    EXPECT_EQ (fs2::contentDigestOfContainer (container).value_or (juce::String()), newDigest);

    const auto patchName = offer["link"].toString().fromLastOccurrenceOf ("/", false, false);
    EXPECT_TRUE (wasRequested (patchName)) << patchName;
    EXPECT_FALSE (wasRequested (servedFile (httpBankId).getFileName()));
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, SoundBankWithADamagedPatchIsUpdatedFromTheFullArchive)
{
    // The catalogue names a digest that the patched container will not have.
    updateThePianoByPatch (
        [this]
        {
            const auto catalogue = cache.getChildFile ("catalogue.json");
            catalogue.replaceWithText (
                catalogue.loadFileAsString().replace (newDigest, "00000000000000000000000000000000"));
        });
    if (HasFatalFailure())
        return;

    const auto updated = report ("updated");
    EXPECT_EQ (updated["view"]["text"].toString(), "Installed, version 1.1.0");
    const auto notices = juce::JSON::toString (updated["notices"], true);
    EXPECT_FALSE (notices.contains ("could not be installed")) << notices;
    const auto container = juce::File (updated["installed"]["path"].toString());
    EXPECT_EQ (fs2::contentDigestOfContainer (container).value_or (juce::String()), newDigest);
    EXPECT_TRUE (wasRequested (servedFile (httpBankId).getFileName()));
    // The running application writes its log to the file once a second; a stopped one has written
    // all of it.
    EXPECT_EQ (stopApplication(), 0);
    const auto log = platform::applicationFolder().getChildFile ("Varno Tavik.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("Updating Felt Piano by patches failed: ")) << diagnostics();
}

TEST_F (StoreEndToEnd, BrokenArchiveAndMissingFileAreReportedOnThePage)
{
    buildCatalogue();
    // A few bytes in the middle of the first archive change; the other product's file is gone.
    const auto archive = servedFile (httpBankId);
    auto bytes = varno::testing::readBytes (archive);
    ASSERT_GT (bytes.size(), 4096u) << archive.getFullPathName();
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        bytes[i] = (char) ~bytes[i];
    varno::testing::writeBytes (archive, bytes);
    ASSERT_TRUE (servedFile (secondHttpBankId).deleteFile());

    startStore ("e2e-failures");
    startApplication();
    ASSERT_TRUE (waitForStep ("done", 120000));

    for (const auto* step : { "broken", "missing" })
    {
        const auto r = report (step);
        EXPECT_TRUE (r["notice"].toString().contains ("could not be installed: ")) << step;
        EXPECT_TRUE ((bool) r["error"]) << step;
        EXPECT_EQ (stateOf (r), "available") << step;
    }
    EXPECT_EQ (stopApplication(), 0);
}

TEST_F (StoreEndToEnd, DownloadInterruptedByQuittingCarriesOnFromItsPartialFileAfterARestart)
{
    buildCatalogue();
    startStore ("e2e-quit", 64 * 1024);
    startApplication();
    ASSERT_TRUE (waitForStep ("downloading"));

    // The card shows the amount, speed and time left, and its bar is filled as far as its percent says.
    const auto downloading = report ("downloading")["view"];
    const std::regex details (
        R"(\d+\.\d of \d+\.\d MB · \d+(\.\d)? [KM]B/s · (less than a minute|about \d+ min) left)");
    EXPECT_TRUE (std::regex_match (downloading["details"].toString().toStdString(), details))
        << downloading["details"].toString();
    EXPECT_EQ (downloading["percent"].toString(),
               juce::String (downloading["percent"].toString().getIntValue()) + " %");
    EXPECT_EQ (downloading["bar"].toString(), juce::String (downloading["percent"].toString().getIntValue()) + "%");

    ASSERT_EQ (stopApplication (30000, true), 0) << "the application did not quit after Yes to its question";
    const auto archive = servedFile (httpBankId);
    const auto partial = platform::temporaryFolder()
                             .getChildFile ("VarnoTavikTempFolder")
                             .getChildFile (juce::String (httpBankId) + "-" + archive.getFileName());
    ASSERT_TRUE (partial.existsAsFile()) << partial.getFullPathName() << " is gone";
    const auto partialSize = partial.getSize();
    EXPECT_GT (partialSize, 0);
    EXPECT_LT (partialSize, archive.getSize());

    // The second session: the same store address, a scenario that watches the download carry on.
    const auto port = juce::URL (server->baseUrl()).getPort();
    server->stop();
    server.reset();
    reportFile = reportFile.getSiblingFile ("reports-after-restart.jsonl");
    {
        const std::lock_guard<std::mutex> lock (requestsLock);
        fileRequests.clear();
    }
    startStore ("e2e-restart", 64 * 1024, port);
    startApplication();
    ASSERT_TRUE (waitForStep ("done", 120000));

    const auto restarted = report ("restarted");
    EXPECT_TRUE (stateOf (restarted) == "working" || stateOf (restarted) == "paused") << stateOf (restarted);
    const auto installed = report ("installed");
    EXPECT_EQ (installed["view"]["text"].toString(), "Installed, version 1.0.0");
    EXPECT_TRUE (juce::File (installed["installed"]["path"].toString()).existsAsFile());

    // The archive was asked for from where the partial file ended, not from its start.
    bool carriedOn = false, fromTheStart = false;
    for (const auto& [name, range] : requestsOfFiles())
    {
        if (name != "GET " + archive.getFileName())
            continue;
        const auto first =
            range.fromFirstOccurrenceOf ("bytes=", false, false).upToFirstOccurrenceOf ("-", false, false);
        if (range.isEmpty() || first.getLargeIntValue() == 0)
            fromTheStart = true;
        else if (first.getLargeIntValue() > 0 && first.getLargeIntValue() <= partialSize)
            carriedOn = true;
    }
    EXPECT_TRUE (carriedOn);
    EXPECT_FALSE (fromTheStart);
    EXPECT_EQ (stopApplication(), 0);
}
} // namespace varno::store
