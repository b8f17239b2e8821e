#pragma once

#include "app/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace varno
{
/** The application's only top-level window. Message thread only.

    Its content shows the store page; until the page is up it paints "Please wait...". Closing the
    window runs the application's quit procedure. The window keeps its position and size under
    "lastMainWindowPos" in the settings file. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (const juce::String& name, juce::PropertiesFile* propertiesFile, bool debugMode,
                const juce::String& userAgentSuffix);
    ~MainWindow() override;

    void closeButtonPressed() override;

    /** True while the job table holds a running or paused job. */
    bool hasJobs() const;

    /** Stops every job (as paused when `keepTempFiles`) and returns once the job table is empty.
        Any thread but the message thread. */
    void stopAllJobs (bool keepTempFiles);

    /** Opens `url` in the web view. */
    void goToURL (const juce::URL& url);

    AppSettings& getAppSettings() { return appSettings; }

    /** The first size for a display whose work area is `workArea` (none: no main display). */
    static juce::Rectangle<int> firstSize (std::optional<juce::Rectangle<int>> workArea);

    static constexpr int minimumWidth = 1024;
    static constexpr int minimumHeight = 768;
    static constexpr int maximumSize = 10000;

private:
    AppSettings appSettings;
    juce::PropertiesFile* properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace varno
