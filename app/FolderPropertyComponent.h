#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace varno
{
/** A preferences row that picks a folder: a read-only path with a "Browse" button that opens the
    system's folder chooser. The chosen folder's full path is written to the `Value` given at
    construction (so the owner sees it at once); the row accepts whatever folder the chooser
    returns, checking neither existence nor access. Preferred height 25. Message thread only. */
class FolderPropertyComponent : public juce::PropertyComponent, private juce::FilenameComponentListener
{
public:
    FolderPropertyComponent (const juce::Value& folderPath, const juce::String& rowName);
    ~FolderPropertyComponent() override;

    /** Nothing to refresh: the chooser shows what the user picked. */
    void refresh() override {}

    juce::FilenameComponent& getChooser() { return folderChooser; }

private:
    void filenameComponentChanged (juce::FilenameComponent* changed) override;

    juce::Value folderValue;
    juce::FilenameComponent folderChooser;
};
} // namespace varno
