#pragma once

#include "settings/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace varno
{
/** The contents of the main window's two menus and the Troubleshooting actions. Message thread. */
namespace MainMenus
{
/** The menu bar's names, left to right (translated). */
juce::StringArray menuBarNames();

/** A byte count as the menus show it: whole MB below 1024 MiB (truncated toward zero), else GB
    with one decimal; negative counts keep their sign. */
juce::String freeSpaceText (juce::int64 bytes);

/** What the Products menu shows: free bytes left for installs and downloads (after the jobs'
    reservations) and the two folders. */
struct SpaceFigures
{
    juce::int64 installFree = 0;
    juce::File installFolder;
    juce::int64 tmpFree = 0;
    juce::File tmpFolder;
};

/** Item IDs of the Products menu's actions (the space lines above them have 1 and 2). */
enum ProductsItem
{
    pauseAllJobs = 10,
    resumeAllJobs,
};

/** The free space of both folders, then "Pause all" and "Resume all". */
juce::PopupMenu productsMenu (const SpaceFigures& figures);
juce::PopupMenu troubleshootingMenu (bool httpLogging);

/** Item IDs of the Troubleshooting menu. */
enum TroubleshootingItem
{
    revealTavikLog = 1,
    revealKelvraLog,
    revealQuenraLog,
    revealPellatronLog,
    revealPellatronScanLog,
    resetQuenraPreferences,
    resetKelvraPreferences,
    enableHttpLogging,
    saveSupportBundle,
};

/** What a reveal item shows in the file manager; a non-existent file for other IDs. */
juce::File revealTarget (int itemId);

/** The registry key a reset item deletes, and its confirmation text; empty for other IDs. */
juce::String resetKey (int itemId);
juce::String resetMessage (int itemId);

/** Runs a Troubleshooting item: reveals, asks before a reset (OK deletes the key), or toggles
    `settings.httpLogging` and calls `itemsChanged` so that the tick follows. Other IDs (among
    them `saveSupportBundle`, which the main window runs) do nothing. */
void performTroubleshootingItem (int itemId, AppSettings& settings, const std::function<void()>& itemsChanged);
} // namespace MainMenus
} // namespace varno
