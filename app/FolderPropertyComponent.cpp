/*
 * Keeps a folder path Value in step with a read-only FilenameComponent: the chooser starts at the
 * Value's path, and each change in the chooser is written back as the chosen file's full path.
 */
#include "app/FolderPropertyComponent.h"

namespace varno
{
FolderPropertyComponent::FolderPropertyComponent (const juce::Value& folderPath, const juce::String& rowName)
    : juce::PropertyComponent (rowName, 25),
      folderValue (folderPath),
      folderChooser (rowName, juce::File (folderPath.toString()), false, true, true, {}, {}, {})
{
    folderChooser.setMaxNumberOfRecentFiles (0); // the toolkit keeps at least one
    folderChooser.setBrowseButtonText ("Browse");
    folderChooser.setTooltip (rowName);
    addAndMakeVisible (folderChooser);
    folderChooser.addListener (this);
}

FolderPropertyComponent::~FolderPropertyComponent()
{
    folderChooser.removeListener (this);
}

void FolderPropertyComponent::filenameComponentChanged (juce::FilenameComponent* changed)
{
    // Runs on each change of the chooser; assigning to the Value notifies its listeners.
    folderValue = changed->getCurrentFile().getFullPathName();
}
} // namespace varno
