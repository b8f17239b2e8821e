#pragma once

#include "app/MainWindow.h"
#include "settings/SettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace varno
{
/** The application object: created by the toolkit on the message thread. It registers the URL
    scheme, opens the settings, starts logging, shows the main window and acts on the command line;
    at the end it saves the settings and tears the window and the logger down. Every member runs on
    the message thread. */
class VarnoTavik : public juce::JUCEApplication
{
public:
    VarnoTavik();
    ~VarnoTavik() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** The quit procedure: closes open dialogs first (asking again 100 ms later), then asks. */
    void systemRequestedQuit() override;

    /** Acts on a varnotavik:// or web address (see interpretCommandLine). */
    void handleCommandLine (const juce::String& commandLine);

    /** Quits at once when no job exists; otherwise asks with a native Yes/No box, and on Yes stops
        every job as paused on a thread of its own before quitting. That thread shares the product
        operations, so it never depends on the window still being there. */
    void askToQuit();

private:
    class QuitSignalWatcher;

    std::unique_ptr<MainWindow> mainWindow;
    std::shared_ptr<SettingsFile> settingsFile; // shared with job workers through AppSettings
    std::unique_ptr<QuitSignalWatcher> quitSignalWatcher;
};
} // namespace varno
