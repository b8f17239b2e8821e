#include "app/PreferencesPanel.h"
#include "app/FolderPropertyComponent.h"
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

    juce::StringArray storedKeys() { return file.getAllProperties().getAllKeys(); }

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
        EXPECT_EQ (panel.getVersionLabel().getBounds(), juce::Rectangle<int> (10, 310, 700, 40));
        EXPECT_EQ (panel.getPropertyPanel().getBounds(), juce::Rectangle<int> (20, 20, 680, 335));

        for (const char* name : { "Install Folder", "Temporary Download Folder" })
            EXPECT_NE (row<FolderPropertyComponent> (panel, name), nullptr) << name;
        for (const char* name : { "Force Direct Download", "Silent Install", "Automatic Install" })
            EXPECT_NE (row<juce::BooleanPropertyComponent> (panel, name), nullptr) << name;
        EXPECT_TRUE (row<juce::BooleanPropertyComponent> (panel, "Silent Install")->getState());
        EXPECT_FALSE (row<juce::BooleanPropertyComponent> (panel, "Force Direct Download")->getState());
    }
    EXPECT_TRUE (storedKeys().isEmpty()) << storedKeys().joinIntoString (", ");
}

TEST_F (PreferencesFixture, WritesOnlyWhatChangedWhenItCloses)
{
    testing::ScratchFolder banks ("banks");
    {
        PreferencesPanel panel (&settings);
        panel.setSize (720, 360);
        row<juce::BooleanPropertyComponent> (panel, "Silent Install")->setState (false);
        row<FolderPropertyComponent> (panel, "Install Folder")
            ->getChooser()
            .setCurrentFile (banks.get(), false, juce::sendNotificationSync);
        // The default temporary folder chosen explicitly (in other letters' case too) is no change.
        row<FolderPropertyComponent> (panel, "Temporary Download Folder")
            ->getChooser()
            .setCurrentFile (juce::File (defaultTmpFolder().getFullPathName().toUpperCase()), false,
                             juce::sendNotificationSync);
        EXPECT_TRUE (storedKeys().isEmpty()) << "nothing is written before the panel closes";
    }
    EXPECT_EQ (file.getValue ("SilentInstall"), "0");
    EXPECT_EQ (file.getValue ("InstallFolder"), banks.get().getFullPathName());
    EXPECT_EQ (storedKeys().size(), 2) << storedKeys().joinIntoString (", ");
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
        for (auto* child : limitRow->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isEditable())
                field = label;
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "1.5");

        field->showEditor();
        auto* editor = field->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->selectAll();
        editor->insertTextAtCaret ("2x.5.1 MiB");
        EXPECT_EQ (editor->getText(), "2.51");
        field->hideEditor (false);
        EXPECT_EQ (settings.getMaxDownloadRate(), 1.5) << "nothing is written before the panel closes";
    }
    EXPECT_EQ (file.getValue ("MaxDownloadRate"), "2.51");
}
} // namespace varno
