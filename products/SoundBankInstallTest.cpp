/*
 * Exercises sound bank installs end to end by calling page commands such as clientDownload,
 * clientVerify, clientDelete, clientPause, clientResume, clientCancel and clientProducts through
 * the fixture, then checking the messages the page received and the files left in the install and
 * temporary folders. Each test first serves RAR archives over HTTP and builds a product
 * description with soundBank, which names the containers, the archive and optionally a declared
 * size. Commands return at once and their jobs run in the background, so most calls are followed
 * by waitUntilIdle or a waitFor poll before anything is checked. Shared fixture knobs steer the
 * runs: freeBytes sets the free disk space seen, files->bytesPerSecond throttles the server,
 * onStage is called as a job changes status, and restart brings the operations back up over the
 * same folders.
 */
#include "products/test/ProductFixture.h"
#include "testing/RarArchiver.h"

#include <gmock/gmock.h>

#include <tuple>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Adds helpers to the product fixture for finding resumed HTTP requests and for building the
// folder paths that the expected messages contain.
class SoundBankInstallTest : public ProductFixture
{
protected:
    /** Whether the server was asked for the bytes from `offset` on (a resumed download). */
    bool askedForTheRest (juce::int64 offset) const
    {
        // Scans every recorded request and returns true on the first GET whose Range header is
        // open-ended from the offset; for offset 409600 the header must read exactly
        // "bytes=409600-".
        for (const auto& request : files->requests())
            if (request.method == "GET" && request.range == "bytes=" + std::to_string (offset) + "-")
                return true;
        return false;
    }

    // Downloads are written here as "<product id>-<archive name>", for example "9-Slow.rar";
    // several tests expect this folder to be empty once a job has finished or been cancelled.
    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }

    // Gives the path of a container in the install folder as JSON-escaped text, so it can be
    // spliced straight into the expected notification strings.
    std::string installed (const char* name) const { return jsonText (installFolder.getChildFile (name)); }
};

// Follows one product through install, listing, a passing check, a failing check on a damaged
// container and uninstall.
TEST_F (SoundBankInstallTest, InstallsVerifiesAndDeletesOverHttp)
{
    // Two containers in one archive; the second has a space in its name, so paths must survive
    // JSON escaping.
    serveArchive ("Strings.rar", { "Strings.zyb", "Strings Extra.zyb" });
    const auto product = soundBank (42, "Strings", { "Strings.zyb", "Strings Extra.zyb" }, "Strings.rar");

    // The command gives back a void result because the install runs as a background job, which is
    // why the test waits for idle next.
    EXPECT_TRUE (call ("clientDownload", product).isVoid());
    ASSERT_TRUE (waitUntilIdle());
    // Only one notification comes after a two-container install, and its path is that of the first
    // container listed.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installSuccess", "id_product": 42, "path": ")"
                              + installed ("Strings.zyb") + "\"}]"));
    // An empty download list shows that the finished job has left the job table.
    EXPECT_EQ (page.last(), R"(["setDownloadData", []])");
    EXPECT_TRUE (installFolder.getChildFile ("Strings Extra.zyb").existsAsFile());
    // The downloaded archive is removed from the temporary folder after a successful extraction.
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The listing takes an array of products and reports, for each one, whether it is installed
    // and where its first container is.
    const auto listed = call ("clientProducts", "[" + product + "]");
    EXPECT_EQ (juce::JSON::toString (listed, true).toStdString(),
               R"([{"id": 42, "path": ")" + installed ("Strings.zyb")
                   + R"(", "installed": true, "version": "0.0.0"}])");

    page.clear();
    call ("clientVerify", product);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications()[0], HasSubstr (R"({"type": "checkSuccess", "id_product": 42)"));

    // A damaged container fails the check and stays where it is.
    auto bytes = varno::testing::readBytes (installFolder.getChildFile ("Strings Extra.zyb"));
    // Flips the lowest bit of byte 200, so the container has to be longer than 200 bytes for this
    // to land inside it.
    bytes[200] = static_cast<char> (bytes[200] ^ 1);
    varno::testing::writeBytes (installFolder.getChildFile ("Strings Extra.zyb"), bytes);
    page.clear();
    call ("clientVerify", product);
    ASSERT_TRUE (waitUntilIdle());
    // The error names the full path of the damaged container, while "damaged" lists only its base
    // name.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "checkError", "error": "Integrity Error file: )"
                              + installed ("Strings Extra.zyb")
                              + R"(", "id_product": 42, "damaged": ["Strings Extra.zyb"]}])"));
    // A failed check reports the damage but does not delete or move the container.
    EXPECT_TRUE (installFolder.getChildFile ("Strings Extra.zyb").existsAsFile());

    page.clear();
    // Nothing is awaited here: the uninstall notification is read straight after the call returns.
    call ("clientDelete", product);
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "uninstallSuccess", "id_product": 42, "path": ""}])"));
    EXPECT_FALSE (installFolder.getChildFile ("Strings.zyb").exists());
    // Once uninstalled, the same listing reports an empty path and installed false.
    EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + product + "]"), true),
               R"([{"id": 42, "path": "", "installed": false, "version": "0.0.0"}])");
}

// Checks the onOperationEnded hook: one call per finished operation, in order, carrying the
// product id and name.
TEST_F (SoundBankInstallTest, TheEndOfEachOperationIsHeardWithWhetherItWasAnUpdate)
{
    // One tuple per ended operation: the operation, whether it was an update and whether it
    // failed.
    std::vector<std::tuple<ProductOperation, bool, bool>> ends; // operation, update, failed
    ops->getNotifications().onOperationEnded = [&] (const OperationEnd& end)
    {
        EXPECT_EQ (end.productId, 42);
        EXPECT_EQ (end.name, "Strings");
        // A run counts as failed here when the reported error text is non-empty.
        ends.emplace_back (end.operation, end.update, end.error.isNotEmpty());
    };
    serveArchive ("Strings.rar", { "Strings.zyb" });
    const auto product = soundBank (42, "Strings", { "Strings.zyb" }, "Strings.rar");

    call ("clientDownload", product);
    ASSERT_TRUE (waitUntilIdle());
    // A second download while the bank is installed ends as an Install with the update flag set.
    call ("clientDownload", product); // over the installed version
    ASSERT_TRUE (waitUntilIdle());
    call ("clientVerify", product);
    ASSERT_TRUE (waitUntilIdle());
    // The delete is not awaited, and the download that follows asks for an archive the server does
    // not have, so it ends as a failed Install.
    call ("clientDelete", product);
    call ("clientDownload", soundBank (42, "Strings", { "Strings.zyb" }, "Missing.rar"));
    ASSERT_TRUE (waitUntilIdle());

    using Op = ProductOperation;
    // Five ends in call order: a fresh install, an update, a check, an uninstall and the failed
    // install.
    EXPECT_EQ (ends, (std::vector<std::tuple<Op, bool, bool>>{ { Op::Install, false, false },
                                                               { Op::Install, true, false },
                                                               { Op::Check, false, false },
                                                               { Op::Uninstall, false, false },
                                                               { Op::Install, false, true } }));
}

// For each way an install can fail, no listed container and no temporary archive may remain.
TEST_F (SoundBankInstallTest, FailedInstallsRemoveWhatTheyInstalled)
{
    // The archive holds only A.zyb while the product below also lists B.zyb and E.zyb, so
    // extraction finds two entries missing.
    serveArchive ("Missing.rar", { "A.zyb" });
    // D.zyb is the container this case expects to fail its integrity check after extraction.
    serveArchive ("Damaged.rar", { "C.zyb", "D.zyb" }, 4000, { "D.zyb" });
    struct Case
    {
        juce::int64 id;
        juce::StringArray names;
        std::string archive;
        std::string error;
    };
    // Three failures: entries missing from the archive, a damaged entry, and an archive the server
    // answers with 404 while its size is being checked.
    const Case cases[] = {
        { 1,
          { "A.zyb", "B.zyb", "E.zyb" },
          "Missing.rar",
          "Error while extracting: Missing file: B.zyb\\nError while extracting: Missing file: E.zyb" },
        { 2, { "C.zyb", "D.zyb" }, "Damaged.rar", "Integrity Error file: " + installed ("D.zyb") },
        { 3,
          { "X.zyb" },
          "Absent.rar",
          "Error while checking download size " + files->url ("Absent.rar")
              + ": CURL: HTTP response code said error: 404" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.archive);
        page.clear();
        call ("clientDownload", soundBank (c.id, "Bank", c.names, c.archive));
        // Allows up to 30 seconds for each failure to settle.
        ASSERT_TRUE (waitUntilIdle (30000));
        EXPECT_THAT (page.notifications(), ElementsAre (R"(["notify", {"type": "installError", "error": ")" + c.error
                                                        + R"(", "id_product": )" + std::to_string (c.id) + "}]"));
        // Every listed name must be gone, including A.zyb, which the archive did contain, and
        // C.zyb, which was intact.
        for (const auto& name : c.names)
            EXPECT_FALSE (installFolder.getChildFile (name).exists()) << name;
        // The partial file is named from the product id and the archive, for example
        // "1-Missing.rar".
        EXPECT_FALSE (tempFolder().getChildFile (juce::String (c.id) + "-" + c.archive).exists());
    }
}

// Space errors state the required and available sizes in units that suit them.
TEST_F (SoundBankInstallTest, SpaceFailuresNameTheSizes)
{
    // A 3 MB archive; the product below declares 2LL << 30 bytes, that is 2 GB, for its single
    // container.
    serveArchive ("Big.rar", { "Big.zyb" }, 3 * 1024 * 1024);
    const auto archiveSize = served.getChildFile ("Big.rar").getSize();

    // Room for neither the download nor the installed files: the temporary file fails first.
    freeBytes = archiveSize - 1;
    // With one byte too few for the archive itself, the temporary-file reservation is the first to
    // fail.
    call ("clientDownload", soundBank (7, "Big", { "Big.zyb" }, "Big.rar", 2LL << 30));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (
        page.notifications(),
        ElementsAre (R"(["notify", {"type": "installError", "error": "Not enough space for the temporary file )"
                     + jsonText (tempFolder().getChildFile ("7-Big.rar"))
                     + R"( required: 3 MB available: 0 MB", "id_product": 7}])"));

    // Room for the download only: install folder and temporary folder share this volume, so both
    // sizes are named.
    page.clear();
    // One MB more than the archive: the expected figures show that 1 MB left over less the 2048 MB
    // declared comes to -2047 MB available.
    freeBytes = archiveSize + (1 << 20);
    call ("clientDownload", soundBank (7, "Big", { "Big.zyb" }, "Big.rar", 2LL << 30));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installError", "error": "Not enough space at )"
                              + jsonText (installFolder)
                              + R"( required: 3 MB + 2.0 GB available: -2047 MB", "id_product": 7}])"));

    // A download of a few KB is named as such, never as "0 MB".
    serveArchive ("Small.rar", { "Small.zyb" });
    const auto smallSize = served.getChildFile ("Small.rar").getSize();
    // Makes sure the archive really is below 1 MB, so that the KB wording is what gets tested.
    ASSERT_LT (smallSize, 1 << 20);
    page.clear();
    freeBytes = smallSize + (1 << 20);
    call ("clientDownload", soundBank (8, "Small", { "Small.zyb" }, "Small.rar", 2LL << 30));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installError", "error": "Not enough space at )"
                              + jsonText (installFolder) + " required: " + std::to_string (smallSize / 1024)
                              + R"( KB + 2.0 GB available: -2047 MB", "id_product": 8}])"));
}

// Sizes the page declares that no sound bank can have are refused before anything is fetched:
// they would reserve all the space there is, or none.
TEST_F (SoundBankInstallTest, UnbelievableSizesAreRefused)
{
    // The product's two containers are each declared at the case's size.
    serveArchive ("Huge.rar", { "Huge.zyb", "Huge Extra.zyb" });
    struct Case
    {
        juce::int64 sizeEach;
        std::string error;
    };
    // Cases: a petabyte each, a negative size, 2^62 each (the two would add to 2^63, past the
    // largest int64), and 3·2^42 each, which the message only refuses as a total of 6·2^42 bytes.
    const Case cases[] = {
        { 1000000000000000, "Invalid size of Huge.zyb: 1000000000000000 bytes" }, // a petabyte
        { -5, "Invalid size of Huge.zyb: -5 bytes" },
        { 1LL << 62, "Invalid size of Huge.zyb: " + std::to_string (1LL << 62) + " bytes" },
        { 3LL << 42, "Invalid size of Huge.zyb and the other files: " + std::to_string (6LL << 42) + " bytes in all" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sizeEach);
        page.clear();
        // Counts the requests sent so far, to prove below that the refusal sends none.
        const auto requestsBefore = files->requests().size();
        call ("clientDownload", soundBank (9, "Huge", { "Huge.zyb", "Huge Extra.zyb" }, "Huge.rar", c.sizeEach));
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_THAT (page.notifications(), ElementsAre (R"(["notify", {"type": "installError", "error": ")" + c.error
                                                        + R"(", "id_product": 9}])"));
        // No new request reached the server, so the size was refused before any download began.
        EXPECT_EQ (files->requests().size(), requestsBefore);
    }
}

// A resumed download reserves only what it still has to fetch: with a partial file of most of the
// archive on disk, a resume fits where the whole archive would not.
TEST_F (SoundBankInstallTest, PauseAndResumeDuringTheDownload)
{
    // A 600 KB archive at 200 KB per second takes about three seconds, which leaves time to pause
    // part way through.
    serveArchive ("Slow.rar", { "Slow.zyb" }, 600 * 1024);
    const auto archiveSize = served.getChildFile ("Slow.rar").getSize();
    files->bytesPerSecond = 200 * 1024;
    const auto product = soundBank (9, "Slow", { "Slow.zyb" }, "Slow.rar");

    call ("clientDownload", product);
    const auto partial = tempFolder().getChildFile ("9-Slow.rar");
    // Waits until more than half the archive is on disk before pausing.
    ASSERT_TRUE (waitFor ([&] { return partial.getSize() > archiveSize / 2; }));
    call ("clientPause", "9");
    ASSERT_TRUE (waitFor (
        [&]
        {
            // A pause counts as done only once the page shows paused and the job no longer has a
            // worker; stopping at either one alone could read the partial file while it is still
            // growing.
            return page.last().find (R"("paused": true)") != std::string::npos
                   && ! ops->getJobTable().findJobByProduct (9)->state.hasWorker();
        }));
    EXPECT_THAT (page.last(), HasSubstr (R"({"id_product": 9, "status": "Downloading", "paused": true)"));
    // This size is the offset the resumed request has to start from.
    const auto kept = partial.getSize();
    EXPECT_GT (kept, archiveSize / 2);

    // Room for the missing bytes plus 4 KB; since more than half is kept, the whole archive would
    // not fit.
    freeBytes = archiveSize - kept + 4096; // only the rest fits
    // Runs on each stage change; once the job reaches Extracting it raises the free space to 1 TB,
    // so only the download's reservation is measured against the small figure.
    onStage = [this] (const Job& job)
    {
        // The downloaded archive has room to unpack: only the download's reservation is tried here.
        if (job.getStatus() == JobStatus::Extracting)
            freeBytes = juce::int64 (1) << 40;
    };
    // Throttling is set to 0 before every run the tests let finish, once the throttled part is
    // over.
    files->bytesPerSecond = 0;
    call ("clientResume", "9");
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // The resumed download asked only for the bytes after those already kept.
    EXPECT_TRUE (askedForTheRest (kept));
    EXPECT_TRUE (installFolder.getChildFile ("Slow.zyb").existsAsFile());
}

// Cancelling while the download runs must leave no partial file and send no notification.
TEST_F (SoundBankInstallTest, CancelDuringTheDownloadDeletesThePartialFile)
{
    serveArchive ("Slow.rar", { "Slow.zyb" }, 600 * 1024);
    // At 100 KB per second the 600 KB download is still running when the cancel arrives.
    files->bytesPerSecond = 100 * 1024;
    call ("clientDownload", soundBank (9, "Slow", { "Slow.zyb" }, "Slow.rar"));
    const auto partial = tempFolder().getChildFile ("9-Slow.rar");
    ASSERT_TRUE (waitFor ([&] { return partial.getSize() > 0; }));
    call ("clientCancel", "9");
    ASSERT_TRUE (waitUntilIdle());
    // A cancel ends the job without any install message.
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_FALSE (partial.exists());
    // The job has left the job table.
    EXPECT_EQ (page.last(), R"(["setDownloadData", []])");
}

// Jobs that reach extraction wait their turn on a shared slot, and the page shows them as queuing.
TEST_F (SoundBankInstallTest, JobsQueueForTheExtractionSlot)
{
    serveArchive ("A.rar", { "A.zyb" });
    serveArchive ("B.rar", { "B.zyb" });
    // The runner's extraction slot is a lock; while the test holds it, neither job can start
    // extracting.
    auto& hdLock = ops->getRunner().extractionSlot();
    hdLock.lock(); // another extraction runs
    call ("clientDownload", soundBank (1, "A", { "A.zyb" }, "A.rar"));
    call ("clientDownload", soundBank (2, "B", { "B.zyb" }, "B.rar"));
    const auto bothQueue =
        R"(["setDownloadData", [{"id_product": 1, "status": "Queuing for HD", "paused": false, "progress": 0.0, "speed": 0.0}, )"
        R"({"id_product": 2, "status": "Queuing for HD", "paused": false, "progress": 0.0, "speed": 0.0}]])";
    ASSERT_TRUE (waitFor (
        [&]
        {
            // Pushes the current download list on every poll, so page.last() reflects the jobs as
            // they are now.
            ops->getNotifications().sendDownloadData();
            return page.last() == bothQueue;
        }));
    EXPECT_EQ (page.last(), bothQueue);
    // Releasing the slot lets both queued jobs extract and finish.
    hdLock.unlock();
    ASSERT_TRUE (waitUntilIdle());
    // One notification for each product.
    EXPECT_EQ (page.notifications().size(), 2u);
    EXPECT_TRUE (installFolder.getChildFile ("A.zyb").existsAsFile());
    EXPECT_TRUE (installFolder.getChildFile ("B.zyb").existsAsFile());
}

// A product has one job at a time: a second download or check while it runs (or is paused) is
// refused, and the running job goes on untouched.
TEST_F (SoundBankInstallTest, ASecondJobForTheSameProductIsRefused)
{
    serveArchive ("Slow.rar", { "Slow.zyb" }, 600 * 1024);
    files->bytesPerSecond = 200 * 1024;
    const auto product = soundBank (9, "Slow", { "Slow.zyb" }, "Slow.rar");
    call ("clientDownload", product);
    // The job is taken once, so that later checks can show the table still holds this same object.
    const auto job = ops->getJobTable().findJobByProduct (9);
    ASSERT_NE (job, nullptr);

    // Two refused commands while the download runs, then a pause, then two more while it is
    // paused.
    for (const auto* function : { "clientDownload", "clientVerify", "clientPause", "clientDownload", "clientVerify" })
    {
        SCOPED_TRACE (function);
        page.clear();
        if (juce::String (function) == "clientPause")
        {
            // The pause is sent by product id and is done once the job has no worker.
            call (function, "9");
            ASSERT_TRUE (waitFor ([&] { return ! job->state.hasWorker(); }));
            continue;
        }
        call (function, product);
        // page.all() holds every message, not only notifications, so the refusal must be the only
        // thing sent; it carries no product id.
        EXPECT_THAT (page.all(),
                     ElementsAre (R"(["notify", {"type": "unknownError", "error": "Slow is already in progress"}])"));
        // The table still holds exactly the original job and nothing else.
        EXPECT_EQ (ops->getJobTable().snapshot(), std::vector<std::shared_ptr<Job>>{ job });
    }

    files->bytesPerSecond = 0;
    page.clear();
    // The paused download carries on to a normal install.
    call ("clientResume", "9");
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    EXPECT_TRUE (installFolder.getChildFile ("Slow.zyb").existsAsFile());
}

// Quitting ends jobs without notifications and keeps the partial file, and the first listing after
// a restart picks the download up where it stopped.
TEST_F (SoundBankInstallTest, QuittingKeepsThePartialDownloadAndTheNextListingResumesIt)
{
    serveArchive ("Slow.rar", { "Slow.zyb" }, 600 * 1024);
    files->bytesPerSecond = 200 * 1024;
    const auto product = soundBank (9, "Slow", { "Slow.zyb" }, "Slow.rar");
    call ("clientDownload", product);
    const auto partial = tempFolder().getChildFile ("9-Slow.rar");
    ASSERT_TRUE (waitFor ([&] { return partial.getSize() > 0; }));

    std::atomic<bool> stopped{ false };
    // The stop runs on its own thread, leaving the test thread free to poll with waitFor while it
    // completes.
    std::thread quitter (
        [&]
        {
            ops->stopAllJobs (true);
            stopped = true;
        });
    ASSERT_TRUE (waitFor ([&] { return stopped.load(); }));
    quitter.join();
    // Stopping for the quit sends no install or error message.
    EXPECT_TRUE (page.notifications().empty());
    const auto kept = partial.getSize();
    ASSERT_GT (kept, 0);

    // Brings the operations back up over the same folders; the partial file has to survive this.
    restart();
    EXPECT_TRUE (partial.existsAsFile());
    files->bytesPerSecond = 0;
    page.clear();
    // The listing still reports the bank as not installed, yet it starts a job that resumes the
    // partial download.
    const auto listed = call ("clientProducts", "[" + product + "]");
    EXPECT_EQ (juce::JSON::toString (listed, true),
               R"([{"id": 9, "path": "", "installed": false, "version": "0.0.0"}])");
    EXPECT_TRUE (ops->hasJobs());
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // The resumed request started at the size that was kept on disk.
    EXPECT_TRUE (askedForTheRest (kept));
}

// Container names from the page stay inside the install folder: a leading "~" is a folder of that
// name there, and a name that could leave the folder ends the command before anything is touched.
TEST_F (SoundBankInstallTest, PageFileNamesStayInsideTheInstallFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Builds the path to .bashrc in the user's home folder by hand.
    const juce::File bashrc (home.getFullPathName() + "/.bashrc");
    // Joined by hand: the toolkit's getChildFile would take "~" for the home folder.
    const auto separator = juce::File::getSeparatorString();
    varno::testing::writeBytes (bashrc, "private");

    // A container named "~/.bashrc" is checked inside the install folder, where it is missing, so
    // the check passes with a path under a folder named "~".
    call ("clientVerify", soundBank (70, "Tilde", { "~/.bashrc" }, "Tilde.rar"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "checkSuccess", "id_product": 70, "path": ")"
                              + jsonText (installFolder.getFullPathName() + separator + "~" + separator + ".bashrc")
                              + "\"}]"));

    const auto outside = scratch / "outside.zyb";
    varno::testing::writeBytes (outside, "not ours");
    // Names that could leave the folder or be ambiguous: a parent step, an absolute path, a "."
    // component, an empty component and an empty name.
    const juce::String unsafeNames[] = { "../outside.zyb", outside.getFullPathName(), "a/./b.zyb", "a//b.zyb", "" };
    // Each command is paired with the notification type its refusal is reported with.
    const std::pair<const char*, const char*> commands[] = { { "clientDownload", "installError" },
                                                             { "clientVerify", "checkError" },
                                                             { "clientDelete", "uninstallError" } };
    for (const auto& name : unsafeNames)
    {
        for (const auto& [function, type] : commands)
        {
            SCOPED_TRACE (std::string (function) + " " + name.toStdString());
            page.clear();
            // The unsafe name comes second, after a harmless one, so the whole command has to be
            // refused, not just that entry.
            call (function, soundBank (71, "Bad", { "Good.zyb", name }, "Bad.rar"));
            // The refusal is made before any job is created.
            EXPECT_FALSE (ops->hasJobs());
            // The refusal is the only page message, and it repeats the bad name JSON-escaped.
            EXPECT_THAT (page.all(), ElementsAre (std::string (R"(["notify", {"type": ")") + type
                                                  + R"(", "error": "Unsafe entry name: )" + jsonText (name)
                                                  + R"(", "id_product": 71}])"));
            ASSERT_TRUE (waitUntilIdle());
        }
    }
    // The file outside the install folder still has its original contents.
    EXPECT_EQ (varno::testing::readBytes (outside), "not ours");
    EXPECT_EQ (varno::testing::readBytes (bashrc), "private");
    // No refused command reached the server.
    EXPECT_TRUE (files->requests().empty());
}

// Two products whose links end in the same file name download into files of their own; after
// quitting, the next listing resumes each from its own partial file.
TEST_F (SoundBankInstallTest, ProductsWithTheSameArchiveNameKeepTheirOwnTemporaryFiles)
{
    // Both archives are named Bank.rar but sit in different server folders.
    serveArchive ("a/Bank.rar", { "A.zyb" }, 300 * 1024);
    serveArchive ("b/Bank.rar", { "B.zyb" }, 300 * 1024);
    files->bytesPerSecond = 100 * 1024;
    const auto productA = soundBank (21, "A", { "A.zyb" }, "a/Bank.rar");
    const auto productB = soundBank (22, "B", { "B.zyb" }, "b/Bank.rar");
    call ("clientDownload", productA);
    call ("clientDownload", productB);
    // The product id prefix keeps the two partial files apart: 21-Bank.rar and 22-Bank.rar.
    const auto partialA = tempFolder().getChildFile ("21-Bank.rar");
    const auto partialB = tempFolder().getChildFile ("22-Bank.rar");
    ASSERT_TRUE (waitFor ([&] { return partialA.getSize() > 0 && partialB.getSize() > 0; }));

    std::atomic<bool> stopped{ false };
    std::thread quitter (
        [&]
        {
            ops->stopAllJobs (true);
            stopped = true;
        });
    ASSERT_TRUE (waitFor ([&] { return stopped.load(); }));
    quitter.join();
    const auto keptA = partialA.getSize(), keptB = partialB.getSize();

    restart();
    files->bytesPerSecond = 0;
    page.clear();
    // A single listing that names both products resumes both downloads.
    call ("clientProducts", "[" + productA + ", " + productB + "]");
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess"), HasSubstr ("installSuccess")));
    EXPECT_TRUE (installFolder.getChildFile ("A.zyb").existsAsFile());
    EXPECT_TRUE (installFolder.getChildFile ("B.zyb").existsAsFile());
    // Unlike askedForTheRest, this also matches the request path, so each resume is tied to its
    // own archive and offset.
    const auto resumed = [&] (const std::string& path, juce::int64 offset)
    {
        for (const auto& request : files->requests())
            if (request.method == "GET" && request.path == path
                && request.range == "bytes=" + std::to_string (offset) + "-")
                return true;
        return false;
    };
    EXPECT_TRUE (resumed ("/files/a/Bank.rar", keptA));
    EXPECT_TRUE (resumed ("/files/b/Bank.rar", keptB));
    // Both archives are removed once both installs succeed.
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Checking a bank whose container is absent from the install folder reports success.
TEST_F (SoundBankInstallTest, CheckOfABankThatIsNotInstalledPasses)
{
    call ("clientVerify", soundBank (5, "Nothing", { "Nothing.zyb" }, "Nothing.rar"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (R"(["notify", {"type": "checkSuccess", "id_product": 5, "path": ")"
                                                    + installed ("Nothing.zyb") + "\"}]"));
}
} // namespace varno::products::testing

namespace varno::products::testing
{
// The job is held as it enters its extraction until the pause reaches it.
TEST_F (SoundBankInstallTest, PauseDuringExtractionKeepsTheArchiveAndResumeExtractsAgain)
{
    // Sixteen containers give the extraction enough work that the hold and the pause can land
    // during it.
    juce::StringArray names;
    for (int i = 0; i < 16; ++i)
        names.add ("Part" + juce::String (i) + ".zyb");
    serveArchive ("Large.rar", names, 3 * 1024 * 1024);
    const auto product = soundBank (60, "Large", names, "Large.rar", 3 * 1024 * 1024 + 24);

    // The job stops once as it reaches Extracting, so the pause comes before any container is
    // written.
    onStage = holdOnceAt (JobStatus::Extracting);
    call ("clientDownload", product);
    std::shared_ptr<Job> job;
    ASSERT_TRUE (waitFor (
        [&]
        {
            job = ops->getJobTable().findJobByProduct (60);
            // Comparing with >= counts any status from Extracting onward, which relies on the
            // order of the JobStatus values.
            return job != nullptr && job->getStatus() >= JobStatus::Extracting;
        }));
    call ("clientPause", "60");
    ASSERT_TRUE (waitFor ([&] { return ! job->state.hasWorker(); }));
    ASSERT_TRUE (ops->hasJobs());
    // The paused job keeps its Extracting status rather than going back to an earlier one.
    EXPECT_EQ (job->getStatus(), JobStatus::Extracting);

    // The downloaded archive is kept for the resume, and no container has been written yet.
    EXPECT_TRUE (tempFolder().getChildFile ("60-Large.rar").existsAsFile());
    for (const auto& name : names)
        EXPECT_FALSE (installFolder.getChildFile (name).exists()) << name;

    // On resume the extraction starts again from the kept archive; up to 60 seconds are allowed
    // for it.
    call ("clientResume", "60");
    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    for (const auto& name : names)
        EXPECT_TRUE (installFolder.getChildFile (name).existsAsFile()) << name;
    // The archive is removed once the extraction succeeds.
    EXPECT_FALSE (tempFolder().getChildFile ("60-Large.rar").exists());
}
} // namespace varno::products::testing

namespace varno::products::testing
{
// A cancel while extraction is held removes the archive and writes no container.
TEST_F (SoundBankInstallTest, CancelDuringExtractionRemovesEverything)
{
    juce::StringArray names;
    for (int i = 0; i < 16; ++i)
        names.add ("Piece" + juce::String (i) + ".zyb");
    serveArchive ("Pieces.rar", names, 3 * 1024 * 1024);

    // Holding at Extracting makes sure the cancel lands during extraction and not during the
    // download.
    onStage = holdOnceAt (JobStatus::Extracting);
    call ("clientDownload", soundBank (61, "Pieces", names, "Pieces.rar", 3 * 1024 * 1024 + 24));
    std::shared_ptr<Job> job;
    ASSERT_TRUE (waitFor (
        [&]
        {
            job = ops->getJobTable().findJobByProduct (61);
            return job != nullptr && job->getStatus() >= JobStatus::Extracting;
        }));
    call ("clientCancel", "61");
    ASSERT_TRUE (waitUntilIdle());
    // Cancelling does not change the job's status; the job is still at Extracting.
    EXPECT_EQ (job->getStatus(), JobStatus::Extracting);
    EXPECT_TRUE (page.notifications().empty());
    for (const auto& name : names)
        EXPECT_FALSE (installFolder.getChildFile (name).exists()) << name;
    // Nothing is left in the temporary folder, the archive included.
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A check paused in the middle keeps its job and runs again from the start on resume.
TEST_F (SoundBankInstallTest, PausedCheckStartsAgainOnResume)
{
    // Writes a 48 MB container straight into the install folder, so the check has a file to read
    // without any download.
    varno::testing::writeBytes (installFolder.getChildFile ("Huge.zyb"), containerBytes (48 * 1024 * 1024, 3));
    const auto product = soundBank (62, "Huge", { "Huge.zyb" }, "Huge.rar");
    // The check is held as it starts, so the pause that follows at once still finds it running.
    onStage = holdOnceAt (JobStatus::CheckingIntegrity);
    call ("clientVerify", product);
    call ("clientPause", "62");
    const auto job = ops->getJobTable().findJobByProduct (62);
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (waitFor ([&] { return ! job->state.hasWorker(); }));
    ASSERT_TRUE (ops->hasJobs());
    // The paused job shows status "Checking Integrity" on the page and has produced no
    // notification.
    EXPECT_THAT (page.last(), HasSubstr (R"({"id_product": 62, "status": "Checking Integrity", "paused": true)"));
    EXPECT_TRUE (page.notifications().empty());

    // The resumed check runs to a success notification, and the container is left in place.
    call ("clientResume", "62");
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"({"type": "checkSuccess", "id_product": 62)")));
    EXPECT_TRUE (installFolder.getChildFile ("Huge.zyb").existsAsFile());
}

// A small archive of a highly compressible file that unpacks to far more than the product says it
// takes, or to more than the disk has free, is refused before anything of it is written.
TEST_F (SoundBankInstallTest, AnArchiveThatUnpacksToMoreThanDeclaredOrFreeIsRefused)
{
    // 64 MB of zeros, written below one MB block at a time, 64 times.
    constexpr juce::int64 unpacked = 64 << 20;
    const auto zeros = (scratch / "source-bomb").getChildFile ("Bomb.zyb");
    ASSERT_TRUE (zeros.getParentDirectory().createDirectory());
    {
        juce::FileOutputStream out (zeros);
        ASSERT_TRUE (out.openedOk());
        const std::string block (1 << 20, '\0');
        for (int i = 0; i < unpacked >> 20; ++i)
            ASSERT_TRUE (out.write (block.data(), block.size()));
    }
    // Packs the file with the standard rar switches: add, without stored paths, at maximum
    // compression, quietly.
    ASSERT_TRUE (varno::testing::runRar (
        { "a", "-ep", "-m5", "-idq", served.getChildFile ("Bomb.rar").getFullPathName(), zeros.getFullPathName() }));
    // The archive is under 1 MB while it unpacks to 64 MB, which is the case this test depends on.
    ASSERT_LT (served.getChildFile ("Bomb.rar").getSize(), 1 << 20);
    const auto archive = jsonText (tempFolder().getChildFile ("91-Bomb.rar"));

    // Declares far fewer bytes than the archive unpacks to, so the install is refused before any
    // extraction writes.
    call ("clientDownload", soundBank (91, "Bomb", { "Bomb.zyb" }, "Bomb.rar", 455885));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installError", "error": "Error while extracting: )" + archive
                              + R"( unpacks to 64 MB (67108864 bytes), far more than the 455885 bytes the )"
                                R"(product's files take", "id_product": 91}])"));

    // Declared right, but the disk filled up while it downloaded.
    page.clear();
    // Declared at the full 64 MB this time, but at Extracting the free space drops to half, 32 MB,
    // which the error then names.
    onStage = [this] (const Job& job)
    {
        if (job.getStatus() == JobStatus::Extracting)
            freeBytes = unpacked / 2;
    };
    call ("clientDownload", soundBank (91, "Bomb", { "Bomb.zyb" }, "Bomb.rar", unpacked));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installError", "error": "Not enough space at )"
                              + jsonText (installFolder)
                              + R"( required: 64 MB available: 32 MB", "id_product": 91}])"));

    // Neither failed run left anything in the install or temporary folders.
    EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Banks find their containers by name: a second bank with a container of the same name as an
// installed bank's would replace that bank's container.
TEST_F (SoundBankInstallTest, ABankWhoseContainerAnotherInstalledBankHoldsIsRefused)
{
    // Both archives contain a Strings.zyb, so installing Choir would overwrite the one that
    // belongs to Strings.
    serveArchive ("Strings.rar", { "Strings.zyb" }, 4000, {}, 1);
    serveArchive ("Choir.rar", { "Strings.zyb", "Choir.zyb" }, 4000, {}, 5);
    const auto strings = soundBank (1, "Strings", { "Strings.zyb" }, "Strings.rar");
    const auto choir = soundBank (2, "Choir", { "Strings.zyb", "Choir.zyb" }, "Choir.rar");
    call ("clientDownload", strings);
    ASSERT_TRUE (waitUntilIdle());
    const auto before = varno::testing::readBytes (installFolder.getChildFile ("Strings.zyb"));

    // Both products are listed first, as the page would, before Choir is downloaded.
    call ("clientProducts", "[" + strings + ", " + choir + "]");
    page.clear();
    call ("clientDownload", choir);
    ASSERT_TRUE (waitUntilIdle());
    // The error names the path of the shared container and the installed bank that owns it.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installError", "error": "Cannot install )"
                              + installed ("Strings.zyb")
                              + R"(: it belongs to Strings, which is installed", "id_product": 2}])"));
    // The installed Strings container still has exactly the bytes it had before.
    EXPECT_TRUE (varno::testing::readBytes (installFolder.getChildFile ("Strings.zyb")) == before);
    // None of Choir's containers was written, not even the one that was not shared.
    EXPECT_FALSE (installFolder.getChildFile ("Choir.zyb").exists());
}
} // namespace varno::products::testing
