/*
 * Installs, deletes and checks sound banks through the product fixture with two library folders:
 * the fixture's install folder first and a second folder under scratch. Each test lays bank
 * containers on disk, drives the client calls and then reads the page's notifications, the
 * clientProducts listing and the requests the file server saw.
 */
#include "products/test/ProductFixture.h"

#include "installed/FolderAdoption.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LibraryFoldersInstallTest : public ProductFixture
{
protected:
    // The install folder is first in the list; new banks land there, while a bank already found in
    // the second folder stays there.
    LibraryFoldersInstallTest() { settings->setLibraryFolders ({ installFolder, second }); }

    // Not created here: tests that need it create it, and one test needs it absent.
    juce::File second = scratch / "second drive";
};

TEST_F (LibraryFoldersInstallTest, NewBanksGoToTheDefaultFolderAndUpdatesWhereTheBankIs)
{
    serveArchive ("Strings.rar", { "Strings.zyb" });
    serveArchive ("Pads.rar", { "Pads.zyb" });
    second.createDirectory();
    // An existing Pads container in the second folder makes the Pads download an update of the
    // bank found there.
    varno::testing::writeBytes (second.getChildFile ("Pads.zyb"), containerBytes (3000, 9));

    call ("clientDownload", soundBank (1, "Strings", { "Strings.zyb" }, "Strings.rar"));
    call ("clientDownload", soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar"));
    ASSERT_TRUE (waitUntilIdle());
    // Paths are compared as they are written in the notifications' JSON text.
    const auto path = [] (const juce::File& f) { return jsonText (f); };
    // The two jobs' notifications are matched in any order.
    EXPECT_THAT (page.notifications(),
                 ::testing::UnorderedElementsAre (
                     HasSubstr (R"("id_product": 1, "path": ")" + path (installFolder.getChildFile ("Strings.zyb"))),
                     HasSubstr (R"("id_product": 2, "path": ")" + path (second.getChildFile ("Pads.zyb")))));
    EXPECT_FALSE (installFolder.getChildFile ("Pads.zyb").exists()) << "the update stays on its drive";
}

TEST_F (LibraryFoldersInstallTest, ABankOnAMissingDriveIsListedOfflineAndIsNeitherUpdatedDeletedNorChecked)
{
    serveArchive ("Pads.rar", { "Pads.zyb" });
    second.createDirectory();
    varno::testing::writeBytes (second.getChildFile ("Pads.zyb"), containerBytes (3000, 9));
    const auto pads = soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar");
    const auto listing = "[" + pads + "]";
    // The listing while the folder is there, compared again once it is back.
    const auto present = juce::JSON::toString (call ("clientProducts", listing), true).toStdString();

    const auto away = scratch / "unplugged";
    // Renaming the second folder away makes it missing while its files are kept under away.
    ASSERT_EQ (std::rename (second.getFullPathName().toRawUTF8(), away.getFullPathName().toRawUTF8()), 0);
    // A bank whose folder is missing is still listed as installed, marked offline with the folder
    // it was in.
    EXPECT_EQ (juce::JSON::toString (call ("clientProducts", listing), true).toStdString(),
               R"([{"id": 2, "path": ")" + jsonText (second.getChildFile ("Pads.zyb"))
                   + R"(", "installed": true, "version": "0.0.0", "offline": true, "folder": ")" + jsonText (second)
                   + R"("}])");

    // Cleared so that only the three error notifications below are counted.
    page.clear();
    call ("clientDownload", pads);
    ASSERT_TRUE (waitUntilIdle());
    call ("clientDelete", pads);
    call ("clientVerify", pads);
    ASSERT_TRUE (waitUntilIdle());
    // Each of the three operations must fail naming the missing folder.
    const auto missing = "The library folder " + jsonText (second) + " is not there";
    EXPECT_THAT (page.notifications(),
                 ElementsAre (::testing::AllOf (HasSubstr (R"("type": "installError")"), HasSubstr (missing)),
                              ::testing::AllOf (HasSubstr (R"("type": "uninstallError")"), HasSubstr (missing)),
                              ::testing::AllOf (HasSubstr (R"("type": "checkError")"), HasSubstr (missing))));
    // A failed install must not create the missing folder, or the bank would seem back on an empty
    // folder.
    EXPECT_FALSE (second.exists()) << "a missing folder is never created";
    EXPECT_TRUE (away.getChildFile ("Pads.zyb").existsAsFile());

    // Moving the folder back must give exactly the listing seen before it went.
    ASSERT_EQ (std::rename (away.getFullPathName().toRawUTF8(), second.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (juce::JSON::toString (call ("clientProducts", listing), true).toStdString(), present);
}

// A folder the user adds that holds a bank with a damaged container: the install completes the
// bank in that folder, fetching only the damaged container's archive.
TEST_F (LibraryFoldersInstallTest, ABankInAnAddedFolderIsRepairedThereFetchingOnlyWhatIsDamaged)
{
    serveArchive ("Pads A.rar", { "Pads A.zyb" }, 4000, {}, 1);
    serveArchive ("Pads B.rar", { "Pads B.zyb" }, 4000, {}, 2);
    ASSERT_TRUE (second.createDirectory());
    varno::testing::writeBytes (second.getChildFile ("Pads A.zyb"), containerBytes (4000, 1));
    auto damaged = containerBytes (4000, 2);
    // One bit flipped at offset 500 makes Pads B differ from the content its archive holds, while
    // Pads A stays intact.
    damaged[500] = static_cast<char> (damaged[500] ^ 1);
    varno::testing::writeBytes (second.getChildFile ("Pads B.zyb"), damaged);
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0 };
    // The second folder is adopted before the bank is listed; stop stays false and progress is not
    // read afterwards.
    installed::adoptFolder (second, stop, progress);

    // The bank is written out by hand since its file names hold a space, which the links carry as
    // %20.
    const auto pads = juce::String (R"({"type": "sound", "id": 5, "name": "Pads", "version": "0.0.0", "files": [)")
                      + R"({"name": "Pads A.zyb", "size": 4024, "link": ")" + files->url ("Pads%20A.rar")
                      + R"("}, {"name": "Pads B.zyb", "size": 4024, "link": ")" + files->url ("Pads%20B.rar")
                      + R"("}]})";
    const auto listing = "[" + pads + "]";
    // One damaged container keeps the bank listed as not installed.
    EXPECT_THAT (juce::JSON::toString (call ("clientProducts", listing), true).toStdString(),
                 HasSubstr (R"("installed": false)"));

    call ("clientDownload", pads);
    ASSERT_TRUE (waitUntilIdle());
    // A single success, with its path in the second folder rather than the install folder.
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"("type": "installSuccess", "id_product": 5, "path": ")"
                                                               + jsonText (second.getChildFile ("Pads A.zyb")))));
    std::vector<std::string> fetched;
    for (const auto& request : files->requests())
        if (request.method == "GET")
            fetched.push_back (request.path);
    // Only the damaged container's archive is fetched; the intact Pads A is kept as it is.
    EXPECT_THAT (fetched, ElementsAre ("/files/Pads B.rar"));
    EXPECT_TRUE (varno::testing::readBytes (second.getChildFile ("Pads B.zyb")) == containerBytes (4000, 2));
    EXPECT_FALSE (installFolder.getChildFile ("Pads B.zyb").exists());
    // After the repair the same listing shows the bank installed.
    EXPECT_THAT (juce::JSON::toString (call ("clientProducts", listing), true).toStdString(),
                 HasSubstr (R"("installed": true)"));
}
} // namespace varno::products::testing
