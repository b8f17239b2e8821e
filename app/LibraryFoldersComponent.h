#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace varno
{
/** The preferences row "Library Folders": the folders sound banks are installed into, the default
    one (where new installs go) first and marked "(default)", a folder whose drive is not there
    marked "(not there)". Buttons: "Add..." (a folder chooser), "Remove" and "Make Default" for the
    selected folder. The only folder cannot be removed.

    Adding a folder first adopts what it holds (installed::adoptFolder): its containers are checked
    on a thread of the row, with a progress bar, and the folder joins the list when the check ends;
    damaged containers are named in a message box (they are kept, and do not count as installed).
    Closing the dialog during the check stops it and the folder is not added.

    The row edits its own list; the owner reads `getFolders` when the dialog closes. Message
    thread only. */
class LibraryFoldersComponent : public juce::PropertyComponent, private juce::ListBoxModel
{
public:
    LibraryFoldersComponent (juce::Array<juce::File> folders, const juce::String& rowName);
    ~LibraryFoldersComponent() override;

    const juce::Array<juce::File>& getFolders() const { return folders; }

    /** What "Add..." does with the chosen folder: checks it, then lists it (`onAdopted` is told
        the outcome on the message thread: the damaged containers found, empty when none). */
    void addFolder (const juce::File& folder);
    void removeSelected();
    void makeSelectedDefault();
    bool isChecking() const { return adoption != nullptr; }

    juce::ListBox& getList() { return list; }
    std::function<void (const juce::Array<juce::File>& damaged)> onAdopted;

    void refresh() override {}
    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int) override;
    void updateButtons();
    void adopted (juce::File folder, juce::Array<juce::File> damaged); // copies: the check is deleted

    class Adoption;

    juce::Array<juce::File> folders;
    juce::Array<bool> offline; // by row, as the folders were when listed
    juce::ListBox list;
    juce::TextButton addButton{ "Add..." }, removeButton{ "Remove" }, defaultButton{ "Make Default" };
    double checkProgress = 0.0;
    juce::ProgressBar progressBar{ checkProgress };
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<Adoption> adoption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryFoldersComponent)
};
} // namespace varno
