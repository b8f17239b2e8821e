/*
 * Drives application ("soft") products through the fixture's page calls. The fixture's file server
 * hands out shell-script installers, and each one writes its arguments to a marker file, so a test
 * can see whether it ran and with which switch. The tests check the notifications the page
 * receives, the requests the server saw and the files left behind. They cover choosing the
 * installer for the running system, handing it to the user, the application's own product,
 * malformed calls, refused links, unknown types, listing order, calls after stopping and
 * uninstalling through a registry entry.
 */
#include "platform/Registry.h"
#include "products/test/ProductFixture.h"

#include <gmock/gmock.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SoftwareInstallTest : public ProductFixture
{
protected:
    /** Serves a shell-script installer that records its arguments in `marker`. */
    void serveInstaller (const std::string& name, const juce::File& marker)
    {
        // The script writes its arguments to the marker. An empty line means it ran with no
        // arguments, and no file means it never ran.
        varno::testing::writeBytes (served.getChildFile (juce::String (name)),
                                    "#!/bin/sh\necho \"$@\" > '" + marker.getFullPathName().toStdString() + "'\n");
    }

    juce::String application (juce::int64 id, const juce::String& name, const std::string& installerName,
                              const char* os = "linux-x64")
    {
        // The mac entry points at port 1 on the loopback address, so fetching it instead of the
        // `os` entry would fail. The `os` entry also carries a torrent link.
        return "{\"type\": \"soft\", \"id\": " + juce::String (id) + ", \"name\": \"" + name
               + "\", \"version\": \"2.0\", \"files\": [{\"os\": \"mac\", \"link\": \"http://127.0.0.1:1/mac.pkg\"}, "
               + "{\"os\": \"" + os + "\", \"link\": \"" + juce::String (files->url (installerName))
               + "\", \"torrent\": \"" + juce::String (files->url ("Setup.torrent")) + "\"}]}";
    }

    juce::File marker = scratch / "installer-ran";
};

TEST_F (SoftwareInstallTest, DownloadsAndRunsTheInstallerSilently)
{
    serveInstaller ("Setup.sh", marker);
    call ("clientDownload", application (12, "Kelvra", "Setup.sh"));
    ASSERT_TRUE (waitUntilIdle());
    // For an application, the success notification carries an empty path.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installSuccess", "id_product": 12, "path": ""}])"));
    ASSERT_TRUE (waitFor ([&] { return marker.existsAsFile(); }));
    // The downloaded installer is run with /VERYSILENT and nothing else.
    EXPECT_EQ (marker.loadFileAsString().trim(), "/VERYSILENT");
    // The temporary copy, named by id and file name, is gone once the job ends.
    EXPECT_FALSE (tmpFolder.getChildFile ("VarnoTavikTempFolder/12-Setup.sh").exists());
    // The .torrent link of an application is never fetched.
    for (const auto& request : files->requests())
        EXPECT_NE (request.path, "/files/Setup.torrent");
}

TEST_F (SoftwareInstallTest, OnlyTheInstallerMadeForThisSystemIsFetchedAndRun)
{
    const auto otherMarker = scratch / "windows-installer-ran";
    // Both installers write markers, so running the winx64 one would show up too.
    serveInstaller ("Setup.exe", otherMarker);
    serveInstaller ("Setup.sh", marker);
    const auto product = "{\"type\": \"soft\", \"id\": 21, \"name\": \"Kelvra\", \"version\": \"2.0\", \"files\": ["
                         "{\"os\": \"winx64\", \"link\": \""
                         + juce::String (files->url ("Setup.exe"))
                         + "\"}, "
                           "{\"os\": \"linux-x64\", \"link\": \""
                         + juce::String (files->url ("Setup.sh")) + "\"}]}";
    call ("clientDownload", product);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installSuccess", "id_product": 21, "path": ""}])"));
    ASSERT_TRUE (waitFor ([&] { return marker.existsAsFile(); }));
    EXPECT_FALSE (otherMarker.exists());
    for (const auto& request : files->requests())
        EXPECT_NE (request.path, "/files/Setup.exe");
}

TEST_F (SoftwareInstallTest, WithoutAutoInstallTheInstallerIsHandedToTheUser)
{
    // With auto-install off, the installer is not run. It is moved to the system temp folder under
    // its own name and revealed to the user.
    settings->setAutoInstall (false);
    serveInstaller ("Manual.sh", marker);
    call ("clientDownload", application (13, "Kelvra", "Manual.sh"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "installSuccess", "id_product": 13, "path": ""}])"));
    const auto moved = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Manual.sh");
    EXPECT_EQ (revealed, juce::Array<juce::File>{ moved });
    EXPECT_TRUE (moved.existsAsFile());
    EXPECT_FALSE (marker.exists());
    // That folder lies outside the fixture's scratch space, so the test removes the file itself.
    moved.deleteFile();
}

TEST_F (SoftwareInstallTest, OwnInstallerStartsAndTheApplicationQuits)
{
    serveInstaller ("Update.sh", marker);
    // Id 320 under this name is the application's own installer. It is started without arguments,
    // and exactly one quit request follows.
    call ("clientDownload", application (320, "Varno Tavik", "Update.sh"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (quitRequests, 1);
    ASSERT_TRUE (waitFor ([&] { return marker.existsAsFile(); }));
    EXPECT_EQ (marker.loadFileAsString().trim(), ""); // started without the silent switch
}

TEST_F (SoftwareInstallTest, CommandFailuresReachThePageAsUnknownErrors)
{
    struct Case
    {
        const char* function;
        juce::String argument;
        const char* error;
    };
    // Each case pairs a call and its argument with the error text the page must get. The two
    // single-system applications find no installer for the system the tests run on. A string id
    // and an entry without the expected numbers fail as non-int64 values, and scalars or arrays in
    // place of objects fail on their structure.
    const Case cases[] = {
        { "clientDownload", application (14, "Mac Only", "x", "mac"),
          "JSON: clientDownload: Empty installer URL for current OS" },
        { "clientDownload", application (19, "Windows Only", "x", "winx64"),
          "JSON: clientDownload: Empty installer URL for current OS" },
        { "clientDownload", R"({"type": "soft", "id": 15, "name": "N", "files": []})",
          "JSON: clientDownload: Empty Files array" },
        { "clientDownload", R"({"type": "sound", "id": 16, "name": "N", "files": [{"name": "A.zyb"}]})",
          "JSON: clientDownload: Value is not an int64" },
        { "clientDownload", R"({"type": "sound", "id": "16", "files": []})",
          "JSON: clientDownload: Value is not an int64" },
        { "clientDelete", R"({"type": "sound", "id": 17, "name": "N", "files": []})",
          "JSON: clientDelete: Empty Files array" },
        { "clientVerify", R"({"type": "sound", "id": 18, "name": "N"})",
          "JSON: clientVerify: This type doesn't have sub-elements" },
        { "clientProducts", R"([{"type": "sound", "name": "N"}])", "JSON: clientProducts: Value is not an int64" },
        { "clientProducts", R"("not an array")", "JSON: clientProducts: This type doesn't have sub-elements" },
        { "clientPause", R"("12")", "JSON: clientPause: Value is not an int64" },
        { "clientCancel", "[1]", "JSON: clientCancel: Value is not an int64" },
        { "clientResume", "1.5", "JSON: clientResume: Value is not an int64" },
        { "clientDownload", "[1]", "JSON: clientDownload: This type is not an object" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.argument);
        // Clearing first leaves only this case's messages, so ElementsAre demands exactly one
        // notify per failure.
        page.clear();
        EXPECT_TRUE (call (c.function, c.argument).isVoid());
        EXPECT_THAT (page.all(), ElementsAre (std::string (R"(["notify", {"type": "unknownError", "error": ")")
                                              + c.error + "\"}]"));
    }
    // No malformed call may leave a job behind.
    EXPECT_FALSE (ops->hasJobs());
}

// Only http and https links are fetched: any other link of a product (an installer's, an archive's
// or a .torrent's) ends the download before anything is fetched or run.
TEST_F (SoftwareInstallTest, OnlyWebLinksAreFetched)
{
    serveInstaller ("Setup.sh", marker);
    const auto good = juce::String (files->url ("Setup.sh"));
    const auto entry = [] (const juce::String& link, const juce::String& torrent)
    {
        return "{\"os\": \"linux-x64\", \"name\": \"A.zyb\", \"size\": 1, \"link\": " + juce::JSON::toString (link)
               + ", \"torrent\": " + juce::JSON::toString (torrent) + "}";
    };
    const std::function<juce::String (const juce::String&)> products[] = {
        [&] (const juce::String& link)
        { return "{\"type\": \"soft\", \"id\": 80, \"name\": \"N\", \"files\": [" + entry (link, "") + "]}"; },
        [&] (const juce::String& link)
        { return "{\"type\": \"sound\", \"id\": 80, \"name\": \"N\", \"files\": [" + entry (link, "") + "]}"; },
        [&] (const juce::String& link)
        { return "{\"type\": \"sound\", \"id\": 80, \"name\": \"N\", \"files\": [" + entry (good, link) + "]}"; },
        [&] (const juce::String& link)
        { return "{\"type\": \"soft\", \"id\": 80, \"name\": \"N\", \"files\": [" + entry (good, link) + "]}"; },
    };
    // The refused links include an upper-case scheme, a bare path and a custom scheme. Each is
    // tried in all four shapes above: as the link or the torrent of an application and of a sound
    // bank. That includes an application's torrent, although such a torrent is never fetched.
    const char* refused[] = { "file:///etc/passwd", "FILE:///bin/sh",    "ftp://127.0.0.1:1/Setup.sh",
                              "/usr/bin/true",      "varnotavik://open", "gopher://127.0.0.1:1/x" };
    for (const auto& link : refused)
    {
        for (const auto& product : products)
        {
            const auto argument = product (link);
            SCOPED_TRACE (argument);
            page.clear();
            call ("clientDownload", argument);
            EXPECT_FALSE (ops->hasJobs());
            EXPECT_THAT (page.all(),
                         ElementsAre (R"(["notify", {"type": "installError", "error": "Refused link )"
                                      + std::string (link)
                                      + R"(: only http and https links are accepted", "id_product": 80}])"));
            // Waiting for idle between cases keeps one refusal from overlapping the next.
            ASSERT_TRUE (waitUntilIdle());
        }
    }
    // A product without an installer link is refused the same way.
    page.clear();
    // An empty link gives the same error, with nothing between "link" and the colon.
    call ("clientDownload", products[0](""));
    EXPECT_THAT (page.all(),
                 ElementsAre (HasSubstr (R"("error": "Refused link : only http and https links are accepted")")));
    // Across all cases, the server saw no request and no installer ran.
    EXPECT_TRUE (files->requests().empty());
    EXPECT_FALSE (marker.exists());
}

TEST_F (SoftwareInstallTest, ProductsOfOtherTypesAreLeftAlone)
{
    // The type "Sound" with a capital letter matches neither known type.
    const auto other = R"({"type": "Sound", "id": 30, "name": "Odd", "files": [{"name": "A.zyb", "size": 1}]})";
    EXPECT_TRUE (call ("clientDownload", other).isVoid());
    EXPECT_TRUE (call ("clientVerify", other).isVoid());
    EXPECT_TRUE (call ("clientVerify", application (31, "Kelvra", "x")).isVoid());
    EXPECT_FALSE (ops->hasJobs());
    // An unknown type is also left out of the listing.
    EXPECT_EQ (juce::JSON::toString (call ("clientProducts", juce::String ("[") + other + "]"), true), "[]");
    call ("clientDelete", other);
    // Deleting a product of unknown type still reports uninstallSuccess with an empty path.
    EXPECT_THAT (page.all(), ElementsAre (R"(["notify", {"type": "uninstallSuccess", "id_product": 30, "path": ""}])"));
}

TEST_F (SoftwareInstallTest, ApplicationsAreListedAfterSoundBanks)
{
    const auto listed = call ("clientProducts", "[" + application (40, "Kelvra", "x") + ", "
                                                    + soundBank (41, "Strings", { "S.zyb" }, "S.rar") + ", "
                                                    + application (42, "Varno Tavik", "y") + "]");
    // Sound banks come first, then applications in the order given. The product named as the
    // application reports a version other than 0.0.0, although it is not installed.
    EXPECT_EQ (juce::JSON::toString (listed, true),
               R"([{"id": 41, "path": "", "installed": false, "version": "0.0.0"}, )"
               R"({"id": 40, "installed": false, "path": "", "version": "0.0.0"}, )"
               R"({"id": 42, "installed": false, "path": "", "version": "3.0.15"}])");
}

TEST_F (SoftwareInstallTest, AfterQuittingBeginsOnlyPauseAndCancelAct)
{
    // stopAllJobs runs on another thread, which is joined before anything else, so every later
    // call sees the stopped state.
    std::thread quitter ([&] { ops->stopAllJobs (false); });
    quitter.join();
    serveInstaller ("Setup.sh", marker);
    call ("clientDownload", application (12, "Kelvra", "Setup.sh"));
    call ("clientVerify", soundBank (41, "Strings", { "S.zyb" }, "S.rar"));
    call ("clientDelete", soundBank (41, "Strings", { "S.zyb" }, "S.rar"));
    EXPECT_FALSE (ops->hasJobs());
    // Once jobs are stopped, download, verify and delete start no job and send the page nothing.
    EXPECT_TRUE (page.all().empty());
}
} // namespace varno::products::testing

namespace varno::products::testing
{
TEST_F (SoftwareInstallTest, UninstallRunsTheRegisteredUninstallerSilently)
{
    const auto uninstaller = scratch / "unins000.sh";
    varno::testing::writeBytes (uninstaller,
                                "#!/bin/sh\necho \"$@\" > '" + marker.getFullPathName().toStdString() + "'\n");
    // The uninstaller is run from its own path, so it needs execute permission.
    uninstaller.setExecutePermission (true);
    const juce::String entry =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvra_is1\\";
    const auto view = platform::RegistryView::view64;
    // Publisher, DisplayVersion and a quoted UninstallString under the product's Uninstall key
    // make it count as installed.
    ASSERT_TRUE (platform::Registry::setValue (entry + "Publisher", "Varno", view));
    ASSERT_TRUE (platform::Registry::setValue (entry + "DisplayVersion", "2.1.0", view));
    ASSERT_TRUE (
        platform::Registry::setValue (entry + "UninstallString", "\"" + uninstaller.getFullPathName() + "\"", view));

    // The listing takes the installed version from DisplayVersion.
    EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + application (12, "Kelvra", "x") + "]"), true),
               R"([{"id": 12, "installed": true, "path": "", "version": "2.1.0"}])");
    call ("clientDelete", application (12, "Kelvra", "x"));
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "uninstallSuccess", "id_product": 12, "path": ""}])"));
    // The registered uninstaller is run with /VERYSILENT.
    EXPECT_EQ (marker.loadFileAsString().trim(), "/VERYSILENT");

    // An uninstaller that is gone is an uninstall error.
    uninstaller.deleteFile();
    page.clear();
    call ("clientDelete", application (12, "Kelvra", "x"));
    // The error quotes the missing uninstaller's full path in the product's own wording.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (R"(["notify", {"type": "uninstallError", "error": "UNINSTALL: Exe Error: File )"
                              + uninstaller.getFullPathName().toStdString()
                              + R"( do not exists", "id_product": 12}])"));
    // The key is removed so it does not mark the product installed in later tests.
    platform::Registry::deleteKey (entry, view);
}
} // namespace varno::products::testing
