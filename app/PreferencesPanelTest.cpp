/*
 * Checks that the preferences panel shows the stored settings in its rows and writes back only
 * changed values, and only when the panel is destroyed. Each test opens the panel over an
 * AppSettings bound to a properties file in a scratch folder, finds rows by type and name with
 * row(), edits them, and checks the file or settings after the panel's scope ends. The
 * library-folder tests add, reorder, remove and move folders, running the message loop while the
 * row checks or moves. They then scan the resulting library to see which banks count as installed.
 */
#include "app/PreferencesPanel.h"
#include "app/FolderPropertyComponent.h"
#include "app/LibraryFoldersComponent.h"
#include "installed/SoundBankLibrary.h"
#include "installed/test/BankContainer.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
struct PreferencesFixture : ::testing::Test
{
    PreferencesFixture() { testing::ignoreXErrors(); }

    // Lists every key written to the file; an empty list means nothing was stored, since unchanged
    // values are not written.
    juce::StringArray storedKeys() { return file.getAllProperties().getAllKeys(); }

    // The folder, then the file, then the settings are built in declaration order, and each one
    // needs the one before it.
    testing::ScratchFolder folder{ "settings" };
    juce::PropertiesFile file{ folder / "Varno Tavik.settings", settingsFileOptions() };
    AppSettings settings{ &file };
};

template <typename Row>
Row* row (PreferencesPanel& panel, const juce::String& name)
{
    Row* found = nullptr;
    std::function<void (juce::Component&)> search = [&] (juce::Component& c)
    {
        if (auto* candidate = dynamic_cast<Row*> (&c); candidate != nullptr && c.getName() == name)
            found = candidate;
        for (auto* child : c.getChildren())
            search (*child);
    };
    search (panel);
    return found;
}
} // namespace

TEST_F (PreferencesFixture, ClosingUnchangedWritesNothingAndShowsTheVersion)
{
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        EXPECT_EQ (panel.getVersionLabel().getText(), "3.0.15 x64");
        EXPECT_EQ (panel.getVersionLabel().findColour (juce::Label::textColourId), juce::Colour (0xccffffff));
        // The bounds follow from the panel's resized arithmetic at 720 by 360.
        EXPECT_EQ (panel.getVersionLabel().getBounds(), juce::Rectangle<int> (10, 310, 700, 40));
        EXPECT_EQ (panel.getPropertyPanel().getBounds(), juce::Rectangle<int> (20, 20, 680, 335));

        EXPECT_NE (row<FolderPropertyComponent> (panel, "Temporary Download Folder"), nullptr);
        ASSERT_NE (row<LibraryFoldersComponent> (panel, "Library Folders"), nullptr);
        EXPECT_EQ (row<LibraryFoldersComponent> (panel, "Library Folders")->getFolders(),
                   juce::Array<juce::File>{ defaultInstallFolder() });
        for (const char* name : { "Force Direct Download", "Silent Install", "Automatic Install" })
            EXPECT_NE (row<juce::BooleanPropertyComponent> (panel, name), nullptr) << name;
        EXPECT_TRUE (row<juce::BooleanPropertyComponent> (panel, "Silent Install")->getState());
        EXPECT_FALSE (row<juce::BooleanPropertyComponent> (panel, "Force Direct Download")->getState());
    }
    // Nothing was edited, so destroying the panel stored no key.
    EXPECT_TRUE (storedKeys().isEmpty()) << storedKeys().joinIntoString (", ");
}

TEST_F (PreferencesFixture, WritesOnlyWhatChangedWhenItCloses)
{
    testing::ScratchFolder banks ("banks");
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        row<juce::BooleanPropertyComponent> (panel, "Silent Install")->setState (false);
        auto* library = row<LibraryFoldersComponent> (panel, "Library Folders");
        library->addFolder (banks.get());
        // Adding a folder starts an asynchronous check, and the list can only be edited once it
        // has finished.
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! library->isChecking(); }));
        // Row 1 is the added folder, placed after the default install folder; making it the
        // default puts it first and stores it as InstallFolder.
        library->getList().selectRow (1);
        library->makeSelectedDefault();
        // The default temporary folder chosen explicitly (in other letters' case too) is no change.
        row<FolderPropertyComponent> (panel, "Temporary Download Folder")
            ->getChooser()
            .setCurrentFile (juce::File (defaultTmpFolder().getFullPathName().toUpperCase()), false,
                             juce::sendNotificationSync);
        EXPECT_TRUE (storedKeys().isEmpty()) << "nothing is written before the panel closes";
    }
    EXPECT_EQ (file.getValue ("SilentInstall"), "0");
    EXPECT_EQ (file.getValue ("InstallFolder"), banks.get().getFullPathName());
    EXPECT_EQ (settings.getLibraryFolders(), (juce::Array<juce::File>{ banks.get(), defaultInstallFolder() }));
    // Exactly three keys, so choosing the default temporary folder in upper case stored nothing.
    EXPECT_EQ (storedKeys().size(), 3) << storedKeys().joinIntoString (", ");
}

TEST_F (PreferencesFixture, ArchiveSourceRowsShowAndStoreTheirSettings)
{
    settings.setMirrorUrl ("http://mirror.studio.lan/archives");
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        auto* mirror = row<juce::TextPropertyComponent> (panel, "Studio Mirror");
        ASSERT_NE (mirror, nullptr);
        EXPECT_EQ (mirror->getText(), "http://mirror.studio.lan/archives");
        // Emptying the text removes the MirrorUrl key when the panel closes.
        mirror->setText ("");
        row<juce::TextPropertyComponent> (panel, "Local Sources")
            ->setText ("/media/usb/banks\n  /mnt/nas/archives \nnot/absolute\n");
        row<juce::TextPropertyComponent> (panel, "Keep Archives Folder")->setText ("/srv/archives");
    }
    EXPECT_EQ (settings.getLocalSources(),
               (juce::Array<juce::File>{ juce::File ("/media/usb/banks"), juce::File ("/mnt/nas/archives") }));
    EXPECT_EQ (settings.getKeepArchivesFolder(), juce::File ("/srv/archives"));
    EXPECT_FALSE (file.containsKey ("MirrorUrl")) << "an emptied address turns the mirror off";
}

TEST_F (PreferencesFixture, SpeedLimitRowShowsTheLimitAndTakesOnlyANumber)
{
    settings.setMaxDownloadRate (1.5);
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        auto* limitRow = row<juce::PropertyComponent> (panel, "Download speed limit");
        ASSERT_NE (limitRow, nullptr);
        juce::Label* field = nullptr;
        // The unit label is not editable, so only the number field matches.
        for (auto* child : limitRow->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isEditable())
                field = label;
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "1.5");

        field->showEditor();
        auto* editor = field->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // The selection covers the old "1.5", so its point does not block the new one; the filter
        // turns the input into "2.51".
        editor->selectAll();
        editor->insertTextAtCaret ("2x.5.1 MiB");
        EXPECT_EQ (editor->getText(), "2.51");
        // false keeps the typed text in the Value instead of discarding it.
        field->hideEditor (false);
        EXPECT_EQ (settings.getMaxDownloadRate(), 1.5) << "nothing is written before the panel closes";
    }
    // The rate is stored as text, the same form the field shows.
    EXPECT_EQ (file.getValue ("MaxDownloadRate"), "2.51");
}
TEST_F (PreferencesFixture, MeteredConnectionsRowAsksByDefaultAndStoresDownloadAnyway)
{
    // A value this version does not know reads as the default.
    file.setValue ("MeteredConnections", "sometimes");
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        auto* choice = row<juce::ChoicePropertyComponent> (panel, "On metered connections");
        ASSERT_NE (choice, nullptr);
        juce::ComboBox* box = nullptr;
        for (auto* child : choice->getChildren())
            if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
                box = combo;
        ASSERT_NE (box, nullptr);
        // "sometimes" is not a known choice, so the row shows "Ask".
        EXPECT_EQ (box->getText(), "Ask");
        // Index 1 is "Download anyway"; the synchronous notification updates the Value at once.
        box->setSelectedItemIndex (1, juce::sendNotificationSync);
        EXPECT_EQ (box->getText(), "Download anyway");
        EXPECT_EQ (settings.getMeteredConnections(), AppSettings::MeteredConnections::ask)
            << "nothing is written before the panel closes";
    }
    EXPECT_EQ (file.getValue ("MeteredConnections"), "downloadAnyway");
    EXPECT_EQ (settings.getMeteredConnections(), AppSettings::MeteredConnections::downloadAnyway);
}

/** Closes the message box that names damaged containers, and lets it go. */
void dismissDamageReport()
{
    // Cancelling every modal component closes the report box that the added folder raised.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // The manager deletes the closed box on its next turn of the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

TEST_F (PreferencesFixture, LibraryFoldersRowAdoptsAddedFoldersAndEditsTheList)
{
    testing::ScratchFolder home ("home"), restored ("restored"), empty ("empty");
    settings.setInstallFolder (home.get());
    installed::writeBankContainer (restored / "Good.zyb", "2.0.0");
    installed::writeBankContainer (restored / "Bad.zyb", "2.0.0");
    // Flipping one bit 10 bytes before the end damages the second container, so only Good.zyb
    // stays intact.
    auto bad = testing::readBytes (restored / "Bad.zyb");
    bad[bad.size() - 10] ^= 1;
    testing::writeBytes (restored / "Bad.zyb", bad);
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 460);
        auto* library = row<LibraryFoldersComponent> (panel, "Library Folders");
        ASSERT_NE (library, nullptr);
        juce::Array<juce::File> damaged;
        // The row reports the damaged files it found in a folder it adopted.
        library->onAdopted = [&] (const juce::Array<juce::File>& found) { damaged = found; };

        library->addFolder (restored.get());
        EXPECT_TRUE (library->isChecking());
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! library->isChecking(); }));
        dismissDamageReport();
        EXPECT_EQ (damaged, juce::Array<juce::File>{ restored / "Bad.zyb" });
        EXPECT_TRUE ((restored / "Bad.zyb").existsAsFile()) << "a damaged container is kept";
        // The adopted folder is added after the existing install folder.
        EXPECT_EQ (library->getFolders(), (juce::Array<juce::File>{ home.get(), restored.get() }));

        library->addFolder (empty.get());
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! library->isChecking(); }));
        // With [home, restored, empty], making row 1 the default gives [restored, home, empty],
        // and removing row 2 gives [restored, home].
        library->getList().selectRow (1);
        library->makeSelectedDefault();
        library->getList().selectRow (2);
        library->removeSelected();
        EXPECT_EQ (library->getFolders(), (juce::Array<juce::File>{ restored.get(), home.get() }));
        EXPECT_EQ (settings.getLibraryFolders(), juce::Array<juce::File>{ home.get() })
            << "nothing is written before the panel closes";

        // The only folder left cannot be removed.
        library->getList().selectRow (0);
        // Removing row 0 leaves [home]; the second removal is refused because home is the only
        // folder left.
        library->removeSelected();
        library->getList().selectRow (0);
        library->removeSelected();
        EXPECT_EQ (library->getFolders(), juce::Array<juce::File>{ home.get() });
        // Adding the folder again reports its damaged container again, so the report is dismissed
        // once more.
        library->addFolder (restored.get());
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! library->isChecking(); }));
        dismissDamageReport();
    }
    // Only the final list is stored, and the install folder is still home.
    EXPECT_EQ (settings.getLibraryFolders(), (juce::Array<juce::File>{ home.get(), restored.get() }));
    EXPECT_EQ (settings.getInstallFolder(), home.get());

    // What the added folder held counts as installed: the intact bank, not the damaged one.
    std::vector<SoundBankProduct> banks (2);
    banks[0].files = { "Good.zyb" };
    banks[1].files = { "Bad.zyb" };
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (banks, false);
    EXPECT_TRUE (banks[0].installed);
    EXPECT_EQ (banks[0].installedVersion, "2.0.0");
    EXPECT_FALSE (banks[1].installed);
}
} // namespace varno

namespace varno
{
TEST_F (PreferencesFixture, LibraryFoldersRowMovesAFolderAndListsWhereItWent)
{
    testing::ScratchFolder home ("home"), disk ("disk");
    settings.setInstallFolder (home.get());
    installed::writeBankContainer (home / "Choir.zyb", "1.0.0");
    // The container's bytes are kept to check that the copy at the destination is identical.
    const auto bytes = testing::readBytes (home / "Choir.zyb");
    const auto destination = disk / "Banks";
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 460);
        auto* library = row<LibraryFoldersComponent> (panel, "Library Folders");
        ASSERT_NE (library, nullptr);
        // "not told" tells a missing callback apart from the empty reason that a successful move
        // reports.
        juce::String failure = "not told";
        library->onMoved = [&] (const juce::String& reason) { failure = reason; };

        // Row 0 is home, the only folder; moving it leaves home in the list and adds the
        // destination after it.
        library->getList().selectRow (0);
        library->moveSelectedTo (destination);
        EXPECT_TRUE (library->isMoving());
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! library->isMoving(); }));
        EXPECT_EQ (failure, "");
        EXPECT_EQ (library->getFolders(), (juce::Array<juce::File>{ home.get(), destination }));
    }
    EXPECT_EQ (settings.getLibraryFolders(), (juce::Array<juce::File>{ home.get(), destination }));
    // The container is gone from home, and its bytes are at the destination.
    EXPECT_FALSE ((home / "Choir.zyb").exists());
    EXPECT_TRUE (testing::readBytes (destination.getChildFile ("Choir.zyb")) == bytes);

    std::vector<SoundBankProduct> banks (1);
    banks[0].files = { "Choir.zyb" };
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (banks, false);
    EXPECT_TRUE (banks[0].installed);
    // The scan finds the bank in the folder it was moved to.
    EXPECT_EQ (banks[0].folder, destination);
    // Drops the folder indexes this test's scan left behind for each library folder.
    for (const auto& folder : settings.getLibraryFolders())
        installed::forgetFolderIndex (folder);
}
} // namespace varno
