#pragma once

#include "settings/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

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

    Once `enableMoves` was called, "Move..." moves every sound bank of the selected folder into a
    folder the user chooses (products::SoundBankMove) on a thread of the row: a progress bar shows
    the amount, speed and time left, "Pause"/"Resume" and "Cancel" act on it; the destination joins
    the list when the move went through, a failure is shown in a message box (the banks stay where
    they were). Closing the dialog during a move cancels it, putting everything back.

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

    /** Offers "Move..." for the folders, moving with these settings (whose library folders the
        move changes as well). */
    void enableMoves (AppSettings settings);
    /** What "Move..." does with the chosen destination for the selected folder. */
    void moveSelectedTo (const juce::File& destination);
    bool isMoving() const { return move != nullptr; }
    void pauseOrResumeMove();
    void cancelMove();
    /** Told on the message thread how a move ended: empty when it went through or was canceled,
        else the reason it failed. */
    std::function<void (const juce::String& failure)> onMoved;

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

    void moved (juce::File destination, bool wentThrough, juce::String failure);

    class Adoption;
    class Move;

    juce::Array<juce::File> folders;
    juce::Array<bool> offline; // by row, as the folders were when listed
    juce::ListBox list;
    juce::TextButton addButton{ "Add..." }, removeButton{ "Remove" }, defaultButton{ "Make Default" },
        moveButton{ "Move..." }, pauseButton{ "Pause" }, cancelButton{ "Cancel" };
    std::optional<AppSettings> moveSettings;
    double checkProgress = 0.0;
    juce::ProgressBar progressBar{ checkProgress };
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<Adoption> adoption;
    std::unique_ptr<Move> move;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryFoldersComponent)
};
} // namespace varno
