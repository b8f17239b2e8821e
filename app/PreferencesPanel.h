#pragma once

#include "settings/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace varno
{
class LibraryFoldersComponent;

/** The content of the preferences dialog: ten rows (the library folders, the temporary download
    folder, the Force Direct Download, Silent Install and Automatic Install switches, the
    download speed limit in MiB/s, which takes digits and one decimal point, what downloads do on
    a metered connection: "Ask" or "Download anyway", the local source folders, one a line, the
    studio mirror's address and the keep-archives folder, each empty for none) and the
    application's version in the bottom-right corner. The panel is its own look.

    There are no OK and Cancel buttons: the rows edit values held by the panel, which writes them
    to the settings when it is destroyed, that is whenever the dialog closes (close button, Escape,
    or quitting). Each setter writes only what differs from the stored value or its default.
    Message thread only; the settings must outlive the panel. */
class PreferencesPanel : public juce::Component, public juce::LookAndFeel_V4
{
public:
    explicit PreferencesPanel (AppSettings* appSettings);
    ~PreferencesPanel() override;

    void resized() override;

    // Look of the rows and of the folder rows' browse buttons
    juce::Button* createFilenameComponentBrowseButton (const juce::String& text) override;
    juce::Rectangle<int> getPropertyComponentContentPosition (juce::PropertyComponent& component) override;
    void drawPropertyComponentLabel (juce::Graphics& g, int width, int height,
                                     juce::PropertyComponent& component) override;

    juce::PropertyPanel& getPropertyPanel() { return propertyPanel; }
    juce::Label& getVersionLabel() { return versionLabel; }
    LibraryFoldersComponent& getLibraryFolders() { return *libraryFolders; }

private:
    juce::PropertyPanel propertyPanel;
    AppSettings* appSettings;
    LibraryFoldersComponent* libraryFolders; ///< a row of `propertyPanel`, which owns it
    juce::Value tmpFolderValue;
    juce::Value directDownloadValue, silentInstallValue, autoInstallValue;
    juce::Value maxDownloadRateValue;    ///< text; empty reads as 0
    juce::Value meteredConnectionsValue; ///< "ask" or "downloadAnyway"
    juce::Value localSourcesValue;       ///< text, one folder a line
    juce::Value mirrorUrlValue, keepArchivesValue;
    juce::Label versionLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreferencesPanel)
};
} // namespace varno
