/*
 * Tests the MainMenus functions through gtest: the byte-count text, the entries of both menus, the
 * HTTP-logging toggle, the reveal targets and the reset confirmation. `itemsOf` flattens a
 * `PopupMenu` into comparable `Item`s, and `answerModalBox` works an open modal box by clicking
 * one of its buttons and running the message loop until it closes. The display test needs an X
 * display and writes real registry values, then answers Cancel and OK in that order.
 */
#include "app/MainMenus.h"
#include "platform/Registry.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
// A menu entry cut down to what the tests compare; `operator==` and `PrintTo` let `EXPECT_EQ`
// compare vectors of them.
struct Item
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const Item& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

// gtest finds this printer by argument lookup and uses it in failure messages, e.g. `9 "Save
// Support Bundle..."`, with " ticked" added for ticked entries.
void PrintTo (const Item& item, std::ostream* os)
{
    *os << item.id << " \"" << item.text << "\"" << (item.ticked ? " ticked" : "");
}

/** The menu's entries; separators appear as id 0 with the text "-". */
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back (item.isSeparator ? Item{ 0, "-", false } : Item{ item.itemID, item.text, item.isTicked });
        // Each real entry must be enabled; the check runs per item, so a disabled one fails the
        // test without ending the walk.
        EXPECT_TRUE (item.isSeparator || item.isEnabled);
    }
    return items;
}

/** Clicks the button labelled `buttonText` in the modal box that is open now, as a user would. */
bool answerModalBox (const juce::String& buttonText)
{
    auto* modals = juce::ModalComponentManager::getInstance();
    // The box may open only after the message loop has run, so this waits up to 5000 ms for it and
    // returns false if it never opens.
    if (! testing::runMessageLoopUntil ([&] { return modals->getNumModalComponents() > 0; }, 5000))
        return false;
    // Only the first modal component's direct children are searched, and every button with that
    // text is clicked; if none matches, the box stays open and the wait below fails after 5000 ms.
    for (auto* child : modals->getModalComponent (0)->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child);
            button != nullptr && button->getButtonText() == buttonText)
            button->triggerClick();
    return testing::runMessageLoopUntil ([&] { return modals->getNumModalComponents() == 0; }, 5000);
}
} // namespace

TEST (MainMenus, FreeSpaceText)
{
    // Sizes are in MiB, turned into bytes at 1048576 per MiB and cast toward zero: 1023.9 MiB
    // gives 1073636966 bytes, below 1024 MiB, so "1023 MB"; -200.7 MiB keeps its sign and
    // truncates to "-200 MB".
    const struct
    {
        double mib;
        const char* text;
    } cases[] = {
        { 1536, "1.5 GB" },  { 1023.9, "1023 MB" }, { 1024, "1.0 GB" },   { 0, "0 MB" },
        { -200, "-200 MB" }, { -200.7, "-200 MB" }, { -2048, "-2.0 GB" }, { 0.5, "0 MB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (MainMenus::freeSpaceText ((juce::int64) (c.mib * 1048576.0)), c.text);
    }
}

TEST (MainMenus, ProductsMenuShowsTheFreeSpaceOfBothFolders)
{
    const auto home = testing::testHome();
    // The install figure is 1536 << 20 bytes (1.5 GiB) and the cache figure -(200 << 20), so the
    // sign must survive into the text.
    const auto items = itemsOf (MainMenus::productsMenu ({ (juce::int64) 1536 << 20, home, -(200 << 20), home }));
    ASSERT_EQ (items.size(), 5u);
    EXPECT_TRUE (items[0].text.startsWith ("Install folder: 1.5 GB left on ")) << items[0].text;
    EXPECT_TRUE (items[1].text.startsWith ("Cache folder: -200 MB left on ")) << items[1].text;
    EXPECT_FALSE (items[0].text.endsWith (" on ")) << "the volume is named";
    EXPECT_EQ (items[2].text, "-");
    EXPECT_EQ (items[3].text, "Pause all");
    EXPECT_EQ (items[4].text, "Resume all");
}

TEST (MainMenus, TroubleshootingMenuAndTheHttpLoggingTick)
{
    AppSettings settings (nullptr);
    int changes = 0;
    const std::vector<Item> expected = {
        { 1, "Reveal Tavik log", false },
        { 9, "Save Support Bundle...", false },
        { 0, "-", false },
        { 2, "Reveal Kelvra log", false },
        { 3, "Reveal Quenra log", false },
        { 4, "Reveal Pellatron log", false },
        { 5, "Reveal Pellatron plugin scan log", false },
        { 0, "-", false },
        { 6, "Reset Quenra preferences", false },
        { 7, "Reset Kelvra preferences", false },
        { 0, "-", false },
        { 8, "Enable HTTP logging", false },
    };
    EXPECT_EQ (itemsOf (MainMenus::troubleshootingMenu (settings.httpLogging)), expected);

    // Each call flips the flag and calls the callback once, so two calls bring it back to false
    // with two changes counted.
    MainMenus::performTroubleshootingItem (MainMenus::enableHttpLogging, settings, [&] { ++changes; });
    EXPECT_TRUE (settings.httpLogging);
    EXPECT_TRUE (itemsOf (MainMenus::troubleshootingMenu (settings.httpLogging)).back().ticked);
    MainMenus::performTroubleshootingItem (MainMenus::enableHttpLogging, settings, [&] { ++changes; });
    EXPECT_FALSE (settings.httpLogging);
    EXPECT_EQ (changes, 2);
}

TEST (MainMenus, RevealTargetsLieInTheApplicationDataFolder)
{
    // Reveal targets lie under the test home's ".config"; a reset ID (6) gets the default
    // `juce::File`.
    const auto appData = testing::testHome().getChildFile (".config");
    EXPECT_EQ (MainMenus::revealTarget (1), appData.getChildFile ("Varno Tavik/Varno Tavik.log"));
    EXPECT_EQ (MainMenus::revealTarget (2), appData.getChildFile ("Kelvra/Runvex.log"));
    EXPECT_EQ (MainMenus::revealTarget (3), appData.getChildFile ("Quenra/Runvex.log"));
    EXPECT_EQ (MainMenus::revealTarget (4), appData.getChildFile ("Pellatron"));
    EXPECT_EQ (MainMenus::revealTarget (5), appData.getChildFile ("Pellascan"));
    EXPECT_EQ (MainMenus::revealTarget (6), juce::File());
}

TEST (MainMenusDisplay, ResetAsksAndDeletesOnlyOnOk)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";
    // The toolkit asks the display about the window that has the focus, which may be another test
    // program's and gone by then; without the application's own handler Xlib ends the process on it.
    testing::ignoreXErrors();
    AppSettings settings (nullptr);
    // Two products' values under different keys, so the test can show that a reset deletes only
    // the chosen product's key.
    const juce::String value = "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\SoundBanksFolders";
    const juce::String other = "HKEY_CURRENT_USER\\SOFTWARE\\com.varnoaudio\\Quenra\\SoundBanksFolders";
    ASSERT_TRUE (platform::Registry::setValue (value, "/srv/banks"));
    ASSERT_TRUE (platform::Registry::setValue (other, "/srv/other"));

    // Cancel is answered first, so the key must still be there before OK is tried.
    MainMenus::performTroubleshootingItem (MainMenus::resetKelvraPreferences, settings, {});
    ASSERT_TRUE (answerModalBox ("Cancel"));
    EXPECT_EQ (platform::Registry::getValue (value), "/srv/banks") << "Cancel leaves the key";

    MainMenus::performTroubleshootingItem (MainMenus::resetKelvraPreferences, settings, {});
    ASSERT_TRUE (answerModalBox ("OK"));
    // OK deletes the whole product key, not just the value.
    EXPECT_FALSE (platform::Registry::keyExists ("HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra"));
    EXPECT_EQ (platform::Registry::getValue (other), "/srv/other") << "the other product is untouched";
}
} // namespace varno
