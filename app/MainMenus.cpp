/*
 * Builds the two menus of the main menu bar and carries out the troubleshooting items. The
 * products menu shows free space for the install and cache folders from the figures passed in. The
 * troubleshooting ids are sorted by three lookups, revealTarget, resetKey and resetMessage, whose
 * empty result means the id is not theirs; performTroubleshootingItem tries them in that order
 * before the logging toggle.
 */
#include "app/MainMenus.h"

#include "app/Logging.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/Volume.h"
#include "settings/AppInfo.h"

#include <cmath>

namespace varno::MainMenus
{
juce::StringArray menuBarNames()
{
    return { TRANS ("Products"), TRANS ("Troubleshooting") };
}

juce::String freeSpaceText (juce::int64 bytes)
{
    // Bytes to MiB: 1,610,612,736 bytes is 1536 MiB, shown as "1.5 GB"; 524,800,000 bytes is
    // 500.49 MiB, shown as "500 MB".
    const double mib = (double) bytes / 1048576.0;
    // abs lets a negative figure switch to GB at the same size as a positive one.
    if (std::abs (mib) >= 1024.0)
        return juce::String (mib / 1024.0, 1) + " GB";
    // trunc drops the fraction toward zero, for negatives as well.
    return juce::String ((juce::int64) std::trunc (mib)) + " MB";
}

juce::PopupMenu productsMenu (const SpaceFigures& figures)
{
    juce::PopupMenu menu;
    // Ids 1 and 2 only show free space; none of the handlers here acts on them.
    menu.addItem (1, "Install folder: " + freeSpaceText (figures.installFree) + " left on "
                         + platform::volumeLabel (figures.installFolder));
    menu.addItem (2, "Cache folder: " + freeSpaceText (figures.tmpFree) + " left on "
                         + platform::volumeLabel (figures.tmpFolder));
    menu.addSeparator();
    menu.addItem (pauseAllJobs, TRANS ("Pause all"));
    menu.addItem (resumeAllJobs, TRANS ("Resume all"));
    return menu;
}

juce::PopupMenu troubleshootingMenu (bool httpLogging)
{
    juce::PopupMenu menu;
    menu.addItem (revealTavikLog, TRANS ("Reveal Tavik log"));
    menu.addItem (saveSupportBundle, TRANS ("Save Support Bundle..."));
    menu.addSeparator();
    menu.addItem (revealKelvraLog, TRANS ("Reveal Kelvra log"));
    menu.addItem (revealQuenraLog, TRANS ("Reveal Quenra log"));
    menu.addItem (revealPellatronLog, TRANS ("Reveal Pellatron log"));
    menu.addItem (revealPellatronScanLog, TRANS ("Reveal Pellatron plugin scan log"));
    menu.addSeparator();
    menu.addItem (resetQuenraPreferences, TRANS ("Reset Quenra preferences"));
    menu.addItem (resetKelvraPreferences, TRANS ("Reset Kelvra preferences"));
    menu.addSeparator();
    // Ticked while httpLogging is on, so the item shows the current state.
    menu.addItem (enableHttpLogging, TRANS ("Enable HTTP logging"), true, httpLogging);
    return menu;
}

juce::File revealTarget (int itemId)
{
    const auto appData = platform::applicationDataFolder();
    switch (itemId)
    {
        case revealTavikLog: return logFile();
        case revealKelvraLog: return appData.getChildFile ("Kelvra").getChildFile ("Runvex.log");
        case revealQuenraLog: return appData.getChildFile ("Quenra").getChildFile ("Runvex.log");
        case revealPellatronLog: return appData.getChildFile ("Pellatron");
        case revealPellatronScanLog: return appData.getChildFile ("Pellascan");
        // An empty File tells performTroubleshootingItem the id is not a reveal item.
        default: return {};
    }
}

juce::String resetKey (int itemId)
{
    switch (itemId)
    {
        case resetQuenraPreferences: return "HKEY_CURRENT_USER\\SOFTWARE\\com.varnoaudio\\Quenra\\";
        case resetKelvraPreferences: return "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\";
        // An empty key means the id is not a reset item.
        default: return {};
    }
}

juce::String resetMessage (int itemId)
{
    switch (itemId)
    {
        case resetQuenraPreferences:
            return "This will reset your Quenra preferences including soundbank path, do you really wish to continue?";
        case resetKelvraPreferences:
            return "This will reset your Kelvra preferences including soundbank path, do you really wish to continue?";
        default: return {};
    }
}

void performTroubleshootingItem (int itemId, AppSettings& settings, const std::function<void()>& itemsChanged)
{
    // A reveal item is done at once; each branch returns, so one id triggers only one action.
    if (const auto target = revealTarget (itemId); target != juce::File())
    {
        target.revealToUser();
        return;
    }

    if (const auto key = resetKey (itemId); key.isNotEmpty())
    {
        // Asynchronous: the key is deleted later and only when OK gives a result above 0; key is
        // captured by value because this function returns before the box is answered.
        juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Reset Preferences",
                                                 resetMessage (itemId), nullptr,
                                                 juce::ModalCallbackFunction::create (
                                                     [key] (int result)
                                                     {
                                                         if (result > 0)
                                                             platform::Registry::deleteKey (key);
                                                     }));
        return;
    }

    if (itemId == enableHttpLogging)
    {
        // Flips the setting; itemsChanged, when set, is called after every flip.
        settings.httpLogging = ! settings.httpLogging;
        if (itemsChanged)
            itemsChanged();
    }
}
} // namespace varno::MainMenus
