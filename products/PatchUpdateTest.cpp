// Updating an installed sound bank by container patches, and falling back to the full archive.

#include "base/JsonReader.h"
#include "fs2/AddOptions.h"
#include "fs2/ContentDigest.h"
#include "fs2/Directory.h"
#include "fs2/FileSystem.h"
#include "installed/test/ManifestChunk.h"
#include "products/test/InstallChildProcess.h"
#include "products/test/ProductFixture.h"
#include "transfer/IntegrityCheck.h"

#include <gmock/gmock.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The fixture installs a real container at version 1.0.0 and serves the 1.1.0 archive and a patch
// between the two from its file server. Each test then drives the product commands as the page
// would and checks the notifications, the files asked for, the container's content digest, and
// what is left in the temp and install folders.
class PatchUpdateTest : public ProductFixture
{
protected:
    // The product id the page uses for the bank; it also starts the name of the partial patch
    // file, as in "7-patch1-...".
    static constexpr juce::int64 bankId = 7;

    /** A folder with the content of the bank at `version`: a manifest naming it and sample files;
        1.1.0 changes one sample and adds another. */
    juce::File contentOf (const juce::String& version, int sampleSize = 40000)
    {
        // The folder is deleted and rebuilt on each call, so a later call with another version or
        // sample size never sees files from an earlier one.
        const auto folder = scratch / ("content-" + version);
        folder.deleteRecursively();
        const auto xml =
            "<Manifest><Main><ContentVersion>" + version.toStdString() + "</ContentVersion></Main></Manifest>";
        varno::testing::writeBytes (folder.getChildFile (".__manifest__."), installed::chunk (xml));
        for (int i = 1; i <= 4; ++i)
            varno::testing::writeBytes (folder.getChildFile ("Samples/" + juce::String (i) + ".wav"),
                                        noise (sampleSize, i + (version == "1.1.0" && i == 2 ? 100 : 0)));
        if (version == "1.1.0")
            varno::testing::writeBytes (folder.getChildFile ("Samples/new.wav"), noise (sampleSize / 4, 50));
        return folder;
    }

    // The same size and seed always give the same bytes, which is what keeps the unchanged samples
    // identical between 1.0.0 and 1.1.0.
    static std::string noise (int size, int seed)
    {
        std::string bytes ((size_t) size, '\0');
        juce::Random random (seed);
        for (auto& b : bytes)
            b = (char) random.nextInt (256);
        return bytes;
    }

    static void makeContainer (const juce::File& container, const juce::File& folder)
    {
        container.getParentDirectory().createDirectory();
        container.deleteFile();
        fs2::FileSystem fs (container, fs2::OpenMode::create);
        fs2::AddOptions options;
        options.recursive = true;
        // An ASSERT inside a void helper returns only from the helper, so callers go on after a
        // failed add.
        ASSERT_TRUE (fs.getRootDirectory()->addFromDisk (folder, options));
    }

    /** Installs 1.0.0 of the bank, serves the 1.1.0 archive and a patch from 1.0.0 to 1.1.0, and
        answers the bank's product object offering that patch (with `digest`, when given, in place
        of the true one). */
    juce::String updateOffer (int sampleSize = 40000, const juce::String& digest = {})
    {
        makeContainer (installedContainer(), contentOf ("1.0.0", sampleSize));
        const auto next = contentOf ("1.1.0", sampleSize);
        // The content digest of the 1.1.0 folder, which a correctly patched container and a
        // container from the full archive must both match.
        newDigest = fs2::contentDigestOfFolder (next).value_or ("");
        const auto built = scratch / "built/Strings.zyb";
        makeContainer (built, next);
        // The full archive holds a container built from the same 1.1.0 folder, so the fallback
        // ends at the same content as the patch.
        EXPECT_TRUE (makeRar (served.getChildFile ("Strings-1.1.0.rar"), { built }));
        {
            fs2::FileSystem old (installedContainer(), fs2::OpenMode::readOnly);
            // The patch leads from the installed 1.0.0 container to the 1.1.0 folder; the block
            // ends the life of `old` before the job opens that container.
            EXPECT_TRUE (old.createPatch (next, served.getChildFile ("Strings-1.0.0-1.1.0.zybpatch")));
        }

        auto product =
            readJson (soundBank (bankId, "Strings", { "Strings.zyb" }, "Strings-1.1.0.rar", built.getSize()));
        auto* patch = new juce::DynamicObject();
        patch->setProperty ("from", "1.0.0");
        patch->setProperty ("link", juce::String (files->url ("Strings-1.0.0-1.1.0.zybpatch")));
        patch->setProperty ("size", served.getChildFile ("Strings-1.0.0-1.1.0.zybpatch").getSize());
        // A given digest takes the place of the true one, so a case can make the check after
        // patching fail.
        patch->setProperty ("digest", digest.isNotEmpty() ? digest : newDigest);
        // The patch is attached to the first file entry, which is the bank's only container here.
        product["files"][0].getDynamicObject()->setProperty ("patches", juce::Array<juce::var>{ juce::var (patch) });
        product.getDynamicObject()->setProperty ("version", "1.1.0");
        return juce::JSON::toString (product, true);
    }

    juce::File installedContainer() const { return installFolder.getChildFile ("Strings.zyb"); }

    /** The files asked for (GET or HEAD), by name. */
    std::vector<std::string> requested() const
    {
        std::vector<std::string> names;
        // Each request becomes "METHOD name", with the name taken after the path's last slash; for
        // example a GET of ".../Strings-1.0.0-1.1.0.zybpatch" gives "GET
        // Strings-1.0.0-1.1.0.zybpatch".
        for (const auto& request : files->requests())
            names.push_back (request.method + " " + request.path.substr (request.path.rfind ('/') + 1));
        return names;
    }

    bool wasRequested (const std::string& name) const
    {
        // Only the part after the first space is compared, so a GET and a HEAD of the file both
        // count.
        for (const auto& request : requested())
            if (request.substr (request.find (' ') + 1) == name)
                return true;
        return false;
    }

    std::string installedVersion()
    {
        // The version comes from the clientProducts listing of the product being updated, which
        // also scans the library.
        const auto listed = call ("clientProducts", "[" + updateProduct + "]");
        return listed[0]["version"].toString().toStdString();
    }

    /** What the update leaves behind: no patch file, no copy. */
    void expectNothingLeftOver()
    {
        // Any file under the job temp folder, at any depth, counts as left over; the install
        // folder may hold only the container itself, so a staging folder or copy beside it fails
        // too.
        const auto temp = tmpFolder.getChildFile ("VarnoTavikTempFolder");
        EXPECT_TRUE (temp.findChildFiles (juce::File::findFiles, true).isEmpty()) << temp.getFullPathName();
        for (const auto& file : installFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            EXPECT_EQ (file, installedContainer()) << file.getFullPathName();
    }

    juce::String newDigest;
    juce::String updateProduct;
};

TEST_F (PatchUpdateTest, InstalledBankIsUpdatedByItsPatchAlone)
{
    updateProduct = updateOffer();
    EXPECT_EQ (installedVersion(), "1.0.0");
    std::vector<std::string> stages;
    // Collects each status text the job passes through, so the order of stages can be checked.
    onStage = [&] (const Job& job) { stages.push_back (statusText (job.state.statusNumber()).toStdString()); };

    // The headless tool's standard output carries the page's messages (and, in tests, the log)
    // and nothing else: no reports of the container library.
    ::testing::internal::CaptureStdout();
    call ("clientDownload", updateProduct);
    // The wait comes before the assert so the capture is always read and ended, even when waiting
    // timed out.
    const bool idle = waitUntilIdle();
    EXPECT_THAT (::testing::internal::GetCapturedStdout(), Not (HasSubstr ("MD5")));
    ASSERT_TRUE (idle);
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // The route never reaches a stage of the full archive.
    EXPECT_THAT (stages, ElementsAre ("Downloading", "Patching", "Checking Integrity"));
    // Exactly one request, the patch: the 1.1.0 archive is neither fetched nor probed.
    EXPECT_THAT (requested(), ElementsAre ("GET Strings-1.0.0-1.1.0.zybpatch"));
    EXPECT_EQ (fs2::contentDigestOfContainer (installedContainer()), newDigest);
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0 }, speed{ 0 };
    // The container's own integrity check must pass as well, not just its content digest.
    EXPECT_EQ (transfer::checkContainerIntegrity (installedContainer(), stop, progress, speed),
               transfer::IntegrityOutcome::intact)
        << "the header holds the checksum of the patched container";
    EXPECT_EQ (installedVersion(), "1.1.0");
    expectNothingLeftOver();
}

TEST_F (PatchUpdateTest, AFailingPatchFallsBackToTheFullArchive)
{
    // Each case spoils one part of an otherwise good offer and names the text the logged warning
    // must contain.
    struct Case
    {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    };
    const Case cases[] = {
        { "the patched container has another content digest",
          [this] { updateProduct = updateProduct.replace (newDigest, "0123456789abcdef0123456789abcdef"); },
          "has the content digest" },
        { "the file is no patch",
          [this]
          {
              // This case spoils the served patch file itself rather than the offer.
              const auto patch = served.getChildFile ("Strings-1.0.0-1.1.0.zybpatch");
              auto bytes = varno::testing::readBytes (patch);
              // Because the length still matches the page, the download succeeds and the failure
              // only shows when the file is read as a patch.
              bytes.replace (0, 4, "PK\x03\x04"); // the size stays what the page says
              varno::testing::writeBytes (patch, bytes);
          },
          "not a patch file" },
        { "the patch is missing on the server",
          [this] { served.getChildFile ("Strings-1.0.0-1.1.0.zybpatch").deleteFile(); }, "Error while downloading" },
    };
    // Every case calls updateOffer again, which reinstalls 1.0.0 and rebuilds what is served, so
    // no case sees what an earlier one left.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the page so that notifications holds only this case's messages.
        page.clear();
        updateProduct = updateOffer();
        c.spoil();
        // A new log capture per case, so only this case's lines are searched.
        LogCapture log;

        call ("clientDownload", updateProduct);
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
        // The fallback fetched the full archive.
        EXPECT_TRUE (wasRequested ("Strings-1.1.0.rar"));
        EXPECT_EQ (fs2::contentDigestOfContainer (installedContainer()), newDigest);
        EXPECT_EQ (installedVersion(), "1.1.0");
        bool logged = false;
        // A line counts only when it starts with the warning prefix (rfind at 0) and contains both
        // the case's reason and the note about installing the full archive.
        for (const auto& line : log.lines())
            logged = logged
                     || (line.rfind ("warning Updating Strings by patches failed: ", 0) == 0
                         && line.find (c.reason) != std::string::npos
                         && line.find ("; installing the full archive") != std::string::npos);
        EXPECT_TRUE (logged);
        // Even a failed patch route leaves no patch file or copy behind.
        expectNothingLeftOver();
    }
}

TEST_F (PatchUpdateTest, PauseDuringThePatchDownloadKeepsItAndResumeCarriesOn)
{
    // With samples of 400000 bytes the patch is larger than 400000 bytes, big enough to stop
    // halfway.
    updateProduct = updateOffer (400000);
    const auto patchSize = served.getChildFile ("Strings-1.0.0-1.1.0.zybpatch").getSize();
    ASSERT_GT (patchSize, 400000);
    // The server holds the patch at half its size; for a 900000-byte patch it stops after 450000
    // bytes.
    files->holdAt = patchSize / 2;

    call ("clientDownload", updateProduct);
    // The partial patch is named by the product id, "patch" and the container's place counted from
    // 1, then the file name of its link.
    const auto partial = tmpFolder.getChildFile ("VarnoTavikTempFolder/7-patch1-Strings-1.0.0-1.1.0.zybpatch");
    ASSERT_TRUE (waitFor ([&] { return partial.getSize() == patchSize / 2; }));
    call ("clientPause", juce::String (bankId));
    // Paused and without a worker, the job no longer writes, so the size read afterwards is final.
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (bankId);
            return job != nullptr && job->isPaused() && ! job->state.hasWorker();
        }));
    EXPECT_THAT (page.last(), HasSubstr (R"({"id_product": 7, "status": "Downloading", "paused": true)"));
    const auto kept = partial.getSize();
    EXPECT_EQ (kept, patchSize / 2);

    // -1 lifts the hold so the rest can be sent.
    files->holdAt = -1;
    call ("clientResume", juce::String (bankId));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    bool carriedOn = false;
    // The resumed request must ask for the bytes from the kept size on, for example
    // "bytes=450000-", so nothing is fetched twice.
    for (const auto& request : files->requests())
        carriedOn = carriedOn || request.range == "bytes=" + std::to_string (kept) + "-";
    EXPECT_TRUE (carriedOn);
    EXPECT_FALSE (wasRequested ("Strings-1.1.0.rar"));
    EXPECT_EQ (fs2::contentDigestOfContainer (installedContainer()), newDigest);
    expectNothingLeftOver();
}

TEST_F (PatchUpdateTest, QuittingKeepsThePartialPatchAndTheNextListingCarriesOn)
{
    updateProduct = updateOffer (400000);
    // Throttling to 200 KiB per second keeps the download running long enough to quit in the
    // middle of it.
    files->bytesPerSecond = 200 * 1024;
    call ("clientDownload", updateProduct);
    const auto partial = tmpFolder.getChildFile ("VarnoTavikTempFolder/7-patch1-Strings-1.0.0-1.1.0.zybpatch");
    ASSERT_TRUE (waitFor ([&] { return partial.getSize() > 0; }));

    std::atomic<bool> stopped{ false };
    // Stopping runs on its own thread so the test can bound its wait with waitFor.
    std::thread quitter (
        [&]
        {
            ops->stopAllJobs (true);
            stopped = true;
        });
    ASSERT_TRUE (waitFor ([&] { return stopped.load(); }));
    quitter.join();
    const auto kept = partial.getSize();
    ASSERT_GT (kept, 0);

    // A new session over the same folders; nothing is restarted until the page lists the products.
    restart();
    files->bytesPerSecond = 0;
    page.clear();
    // This listing finds the partial patch and starts the update again, so the version is still
    // 1.0.0 and a job exists right after it.
    EXPECT_EQ (installedVersion(), "1.0.0");
    EXPECT_TRUE (ops->hasJobs());
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // The job carried on from the partial patch instead of falling back to the archive.
    EXPECT_FALSE (wasRequested ("Strings-1.1.0.rar"));
    EXPECT_EQ (installedVersion(), "1.1.0");
}
// An update killed (SIGKILL) while it patches: the next session, as it starts, removes the copy it
// was patching and its patch, and the bank stays intact at its installed version.
TEST_F (PatchUpdateTest, AnUpdateKilledWhilePatchingLeavesNothingOnceTheNextSessionStarts)
{
    updateProduct = updateOffer (1 << 20); // a container of some MiB, whose copy is cut at 1 MiB
    const auto before = varno::testing::readBytes (installedContainer());
    // The test's own operations are closed so only the child process works on the folders.
    ops->close();
    ops.reset();
    InstallChildProcess child (scratch.get());
    // The child runs the install until it halts at the patching stage, and is then killed there.
    child.start ("patching", updateProduct);
    ASSERT_TRUE (child.waitUntilStopped());
    child.kill();
    const auto temp = tmpFolder.getChildFile ("VarnoTavikTempFolder");
    // One partial patch and two files named Strings.zyb (the container and its copy) show that the
    // kill came mid-patch.
    ASSERT_EQ (temp.findChildFiles (juce::File::findFiles, false, "7-patch*").size(), 1);
    ASSERT_EQ (installFolder.findChildFiles (juce::File::findFiles, true, "Strings.zyb").size(), 2)
        << "no copy being patched";

    // Starting the next session alone must clean up, before any listing.
    restart();
    expectNothingLeftOver();
    EXPECT_TRUE (varno::testing::readBytes (installedContainer()) == before);
    EXPECT_EQ (installedVersion(), "1.0.0");
    // Nothing is restarted: the killed update left no partial file that a listing takes up.
    EXPECT_FALSE (ops->hasJobs());
}

// The second container's patch is wrong and the full archive cannot be fetched: the first container,
// patched and checked, must not go into place alone.
TEST_F (PatchUpdateTest, AFailedUpdateOfTwoContainersLeavesBothAtTheInstalledVersion)
{
    auto product = readJson (updateOffer());
    const auto extra = installFolder.getChildFile ("Strings Extra.zyb");
    makeContainer (extra, contentOf ("1.0.0", 30000));
    {
        fs2::FileSystem old (extra, fs2::OpenMode::readOnly);
        ASSERT_TRUE (old.createPatch (contentOf ("1.1.0", 30000), served.getChildFile ("Extra.zybpatch")));
    }
    auto* patch = new juce::DynamicObject();
    patch->setProperty ("from", "1.0.0");
    patch->setProperty ("link", juce::String (files->url ("Extra.zybpatch")));
    patch->setProperty ("size", served.getChildFile ("Extra.zybpatch").getSize());
    patch->setProperty ("digest", "0123456789abcdef0123456789abcdef"); // not what it makes
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("name", "Strings Extra.zyb");
    entry->setProperty ("size", extra.getSize());
    entry->setProperty ("patches", juce::Array<juce::var>{ juce::var (patch) });
    // The added entry comes second, so its place is 2.
    product["files"].getArray()->add (juce::var (entry));
    // With the archive gone the fallback fails too, so the job must end with an error.
    ASSERT_TRUE (served.getChildFile ("Strings-1.1.0.rar").deleteFile());
    const auto before = varno::testing::readBytes (installedContainer());
    const auto extraBefore = varno::testing::readBytes (extra);

    call ("clientDownload", juce::JSON::toString (product, true));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installError")));
    EXPECT_TRUE (wasRequested ("Extra.zybpatch"));
    EXPECT_TRUE (varno::testing::readBytes (installedContainer()) == before) << "the first container changed";
    EXPECT_TRUE (varno::testing::readBytes (extra) == extraBefore) << "the second container changed";
    // Only the two containers remain: no staging folder or copy.
    EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}
} // namespace varno::products::testing
