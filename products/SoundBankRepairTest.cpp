// Repairs: a bank in place at the offered version keeps its intact containers and fetches only the
// archives of the missing and damaged ones, against the local file server's request log.

#include "products/test/ProductFixture.h"

#include <gmock/gmock.h>

#include <map>

#include <sys/stat.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
// Fixture for repair tests: three single-container archives served locally, helpers that build the
// bank text the page sends, helpers that damage or inspect installed containers, and a cursor over
// the file server's request log.
class SoundBankRepairTest : public ProductFixture
{
protected:
    SoundBankRepairTest()
    {
        // One archive per container, as a page that offers each entry on its own serves them.
        serveArchive ("A.rar", { "A.zyb" }, 4000, {}, 1);
        serveArchive ("B.rar", { "B.zyb" }, 4000, {}, 2);
        serveArchive ("C.rar", { "C.zyb" }, 4000, {}, 3);
    }

    /** A bank whose entries each name their own archive (`links`: container name to link); an
        entry missing from `links` has no link of its own. Offered at the version the test
        containers carry (they have no manifest). */
    juce::String bank (const std::map<juce::String, std::string>& links, const juce::String& version = "0.0.0") const
    {
        juce::Array<juce::var> entries;
        for (const auto& name : { "A.zyb", "B.zyb", "C.zyb" })
        {
            // 4024 is the size a 4000-byte served container has once installed (the 4000 + 24 that
            // SpaceByVolumeTest expects).
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", name);
            entry->setProperty ("size", 4024);
            // An entry left out of `links` gets no "link" property; the shared-archive test uses
            // this so that B and C rely on A's archive.
            if (const auto link = links.find (name); link != links.end())
                entry->setProperty ("link", juce::String (link->second));
            entries.add (juce::var (entry));
        }
        auto* product = new juce::DynamicObject();
        product->setProperty ("type", "sound");
        // This id comes back as "id_product" in the notifications the tests match.
        product->setProperty ("id", 7);
        product->setProperty ("name", "Keys");
        product->setProperty ("version", version);
        product->setProperty ("files", entries);
        // Passing true writes the JSON on a single line.
        return juce::JSON::toString (juce::var (product), true);
    }

    juce::String servedBank() const
    {
        // Each entry linked to its own archive, at the default version, so it matches what
        // installBank put in place.
        return bank ({ { "A.zyb", files->url ("A.rar") },
                       { "B.zyb", files->url ("B.rar") },
                       { "C.zyb", files->url ("C.rar") } });
    }

    /** The archives fetched (GET) since the test last asked, by name. */
    std::vector<std::string> fetchedSinceLastAsked()
    {
        std::vector<std::string> fetched;
        const auto all = files->requests();
        // Starting at `seenRequests` reports only what was requested since the previous call; HEAD
        // or other methods are skipped.
        for (size_t i = seenRequests; i < all.size(); ++i)
            if (all[i].method == "GET")
                fetched.push_back (all[i].path.substr (all[i].path.rfind ('/') + 1));
        // Moving the cursor to the end is what lets a bare call, as in installBank, discard
        // earlier fetches.
        seenRequests = all.size();
        return fetched;
    }

    // Puts all three containers in place from their own archives and asserts success. Clearing the
    // page and the request cursor afterwards leaves each test seeing only the traffic of its
    // repair.
    void installBank()
    {
        call ("clientDownload", servedBank());
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
        page.clear();
        fetchedSinceLastAsked();
    }

    void damage (const char* name)
    {
        auto bytes = varno::testing::readBytes (installFolder.getChildFile (name));
        // Flips the low bit of byte 300. The size stays the same but the content changes (0x41
        // would become 0x40). The file must hold at least 301 bytes.
        bytes[300] = static_cast<char> (bytes[300] ^ 1);
        varno::testing::writeBytes (installFolder.getChildFile (name), bytes);
    }

    ino_t inodeOf (const char* name) const
    {
        struct stat info
        {};
        // Gives 0 when stat fails, e.g. for a deleted container. An unchanged inode shows the file
        // was not replaced by another one.
        return ::stat (installFolder.getChildFile (name).getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
    }

    bool intact (const char* name) const
    {
        // The check is never stopped, and its progress and speed outputs are thrown away.
        std::atomic<bool> stop{ false };
        std::atomic<double> progress{ 0 }, speed{ 0 };
        return transfer::checkContainerIntegrity (installFolder.getChildFile (name), stop, progress, speed)
               == transfer::IntegrityOutcome::intact;
    }

    // The full path exactly as the notifications spell it.
    std::string installed (const char* name) const
    {
        return installFolder.getChildFile (name).getFullPathName().toStdString();
    }

    /** Records the stages the next jobs enter, as the page is shown them. */
    void recordStages()
    {
        // Runs for each stage a job enters; the vector is guarded by `stagesLock`, which
        // stagesSeen also takes.
        onStage = [this] (const Job& job)
        {
            const std::lock_guard<std::mutex> lock (stagesLock);
            stages.push_back (job.getStatus());
        };
    }

    std::vector<JobStatus> stagesSeen()
    {
        const std::lock_guard<std::mutex> lock (stagesLock);
        // Returns a copy taken under the lock, so the caller can read it while jobs still run.
        return stages;
    }

    std::mutex stagesLock;
    std::vector<JobStatus> stages;

    // Index into `files->requests()` of the first request not yet reported.
    size_t seenRequests = 0;
};
} // namespace

TEST_F (SoundBankRepairTest, EachEntryOfAFreshInstallComesFromItsOwnArchive)
{
    call ("clientDownload", servedBank());
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
    // One GET per archive, in the order of the entries.
    EXPECT_THAT (fetchedSinceLastAsked(), ElementsAre ("A.rar", "B.rar", "C.rar"));
    for (const auto* name : { "A.zyb", "B.zyb", "C.zyb" })
        EXPECT_TRUE (intact (name)) << name;
}

TEST_F (SoundBankRepairTest, VerifyNamesTheDamagedAndTheDownloadFetchesOnlyThem)
{
    installBank();
    damage ("B.zyb");
    // After this, A is intact, B has wrong bytes and C is missing.
    ASSERT_TRUE (installFolder.getChildFile ("C.zyb").deleteFile());
    const auto keptInode = inodeOf ("A.zyb");

    call ("clientVerify", servedBank());
    ASSERT_TRUE (waitUntilIdle());
    // Verify reports only B as "damaged". The deleted C is not named there, and the error text
    // carries B's full path.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "checkError", "error": "Integrity Error file: )"
                              + installed ("B.zyb") + R"(", "id_product": 7, "damaged": ["B.zyb"]}])"));

    page.clear();
    recordStages();
    call ("clientDownload", servedBank());
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installSuccess", "id_product": 7, "path": ")"
                              + installed ("A.zyb") + "\"}]"));
    // Only the archives of the damaged and the missing containers are fetched; A.rar is not.
    EXPECT_THAT (fetchedSinceLastAsked(), ElementsAre ("B.rar", "C.rar"));
    EXPECT_EQ (inodeOf ("A.zyb"), keptInode) << "the intact container was left where it was";
    for (const auto* name : { "A.zyb", "B.zyb", "C.zyb" })
        EXPECT_TRUE (intact (name)) << name;
    using S = JobStatus;
    // The expected sequence runs check, prepare, download, extract twice, once for each of B.rar
    // and C.rar, and ends with one more integrity check.
    EXPECT_THAT (stagesSeen(), ElementsAre (S::CheckingIntegrity, S::PreparingInstall, S::Downloading, S::Extracting,
                                            S::CheckingIntegrity, S::PreparingInstall, S::Downloading, S::Extracting,
                                            S::CheckingIntegrity));

    // Nothing left to repair: nothing is fetched, and the bank is reported installed.
    page.clear();
    call ("clientDownload", servedBank());
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
    EXPECT_THAT (fetchedSinceLastAsked(), ElementsAre());
}

TEST_F (SoundBankRepairTest, AnArchiveSharedByEveryEntryIsFetchedOnceAndOnlyTheDamagedTakenFromIt)
{
    // One archive holding all three containers, linked only from entry A.
    serveArchive ("All.rar", { "A.zyb", "B.zyb", "C.zyb" }, 4000, {}, 1);
    const auto shared = bank ({ { "A.zyb", files->url ("All.rar") } });
    call ("clientDownload", shared);
    ASSERT_TRUE (waitUntilIdle());
    // Discards the GET of the first install.
    fetchedSinceLastAsked();
    damage ("A.zyb");
    damage ("C.zyb");
    const auto keptInode = inodeOf ("B.zyb");

    page.clear();
    call ("clientDownload", shared);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
    // All.rar is fetched once although two damaged containers come from it.
    EXPECT_THAT (fetchedSinceLastAsked(), ElementsAre ("All.rar"));
    // B's unchanged inode shows the intact B was not replaced from the shared archive.
    EXPECT_EQ (inodeOf ("B.zyb"), keptInode);
    for (const auto* name : { "A.zyb", "B.zyb", "C.zyb" })
        EXPECT_TRUE (intact (name)) << name;
}

TEST_F (SoundBankRepairTest, ABankAtAnotherVersionIsInstalledWhole)
{
    installBank();
    damage ("B.zyb");
    call ("clientDownload", bank ({ { "A.zyb", files->url ("A.rar") },
                                    { "B.zyb", files->url ("B.rar") },
                                    { "C.zyb", files->url ("C.rar") } },
                                  "2.0.0"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
    EXPECT_THAT (fetchedSinceLastAsked(), ElementsAre ("A.rar", "B.rar", "C.rar"));
}

TEST_F (SoundBankRepairTest, AFailedRepairNamesEveryContainerItLeavesBroken)
{
    const QuickRetries quickRetries; // the server that breaks off is not waited out
    // B-damaged.rar serves the "damaged archive" case; B-wrong.rar holds only X.zyb, so extraction
    // finds no B.zyb.
    serveArchive ("B-damaged.rar", { "B.zyb" }, 4000, { "B.zyb" }, 2);
    serveArchive ("B-wrong.rar", { "X.zyb" }, 4000, {}, 2);
    // A server that breaks off in the middle of the archive and is gone when the download retries.
    auto cut = std::make_unique<varno::FileServer> (served, "/cut/");
    ASSERT_NE (cut->start(), 0);
    // The wait below needs `bytesServed` to reach 1000 before it tears this server down
    // mid-transfer.
    cut->holdAt = 1000;

    struct Case
    {
        const char* what;
        std::string link;
        std::string firstLine;
    };
    const Case cases[] = {
        { "damaged archive", files->url ("B-damaged.rar"), "Integrity Error file: " + installed ("B.zyb") },
        { "archive without it", files->url ("B-wrong.rar"), "Error while extracting: Missing file: B.zyb" },
        { "server breaks off", cut->url ("B.rar"), "Error while downloading " + cut->url ("B.rar") + ": CURL: " },
    };
    // Installed once; each pass damages B and deletes C again, since the previous pass's last
    // repair mended both.
    installBank();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        damage ("B.zyb");
        ASSERT_TRUE (installFolder.getChildFile ("C.zyb").deleteFile());
        page.clear();
        call ("clientDownload",
              bank ({ { "A.zyb", files->url ("A.rar") }, { "B.zyb", c.link }, { "C.zyb", files->url ("C.rar") } }));
        // Only the cut case; `cut` may only be dereferenced while it still exists.
        if (cut != nullptr && c.link == cut->url ("B.rar"))
        {
            ASSERT_TRUE (waitFor ([&] { return cut->bytesServed >= 1000; }));
            // Destroying the server leaves the download's retries with nowhere to connect.
            cut.reset();
        }
        // Longer timeout, to leave time for the retries of the cut case.
        ASSERT_TRUE (waitUntilIdle (40000));
        const auto notifications = page.notifications();
        ASSERT_EQ (notifications.size(), 1u);
        EXPECT_THAT (notifications[0], HasSubstr (R"({"type": "installError", "error": ")" + c.firstLine));
        // "\\n" is the newline as escaped inside the JSON notification. Both B and C are listed,
        // so C stays unrepaired even though its archive is good.
        EXPECT_THAT (notifications[0], HasSubstr ("\\nNot repaired: " + installed ("B.zyb")));
        EXPECT_THAT (notifications[0], HasSubstr ("\\nNot repaired: " + installed ("C.zyb")));
        EXPECT_TRUE (intact ("A.zyb"));
        EXPECT_FALSE (intact ("B.zyb")) << "a failed repair puts nothing unchecked in place";

        // The next repair from the good archives mends both.
        page.clear();
        // Good archives for every entry: the repair must mend both B and C.
        call ("clientDownload", servedBank());
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess")")));
        EXPECT_TRUE (intact ("B.zyb") && intact ("C.zyb"));
    }
}
} // namespace varno::products::testing
