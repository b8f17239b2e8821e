/*
 * Runs the folder list of a preferences row and the two slow jobs it starts: checking a folder
 * being added and moving a folder's banks elsewhere. Each job is a nested object that owns a
 * thread and a message-thread timer. The thread sets atomics and, last, a finished flag; the timer
 * copies progress into checkProgress for the progress bar and, once finished, calls adopted or
 * moved, which delete the job. At most one job runs, since addFolder and moveSelectedTo refuse
 * while either pointer is set. The offline flags are kept row by row alongside folders.
 */
#include "app/LibraryFoldersComponent.h"

#include "installed/FolderAdoption.h"
#include "installed/LibraryIndex.h"
#include "products/SoundBankMove.h"
#include "settings/AppSettings.h"
#include "transfer/DescribeSize.h"

#include <spdlog/spdlog.h>

namespace varno
{
/** The check of a folder being added, on its own thread; the row is told on the message thread. */
class LibraryFoldersComponent::Adoption : private juce::Thread, private juce::Timer
{
public:
    // Starts the check at once; the 100 ms timer polls the thread's progress and finished flag
    // from the message thread, so the row is only touched there.
    Adoption (LibraryFoldersComponent& owner, juce::File folderToAdopt)
        : juce::Thread ("Library folder check"), row (owner), folder (std::move (folderToAdopt))
    {
        startThread();
        startTimer (100);
    }

    // Sets the flag adoptFolder watches, then waits without limit for run to return, so the thread
    // never outlives the members it writes.
    ~Adoption() override
    {
        stop = true;
        stopThread (-1);
    }

private:
    void run() override
    {
        try
        {
            // Only damaged containers are kept from what adoptFolder returns; stop lets the
            // destructor cut the check short, and progress is read by the timer.
            for (const auto& container : installed::adoptFolder (folder, stop, progress))
                if (container.damaged)
                    damaged.add (container.file);
        }
        catch (const std::exception& e)
        {
            // A failed check is only logged: finished is still set below, so the row still lists
            // the folder and hides the progress bar.
            spdlog::error ("Cannot check {}: {}", folder.getFullPathName().toStdString(), e.what());
        }
        // Set last, after damaged is filled, so the timer sees the complete list once it reads
        // true.
        finished = true;
    }

    void timerCallback() override
    {
        // Copied on every tick, the last one included, so the bar shows the thread's final value
        // before the row hides it.
        row.checkProgress = progress;
        if (! finished)
            return;
        stopTimer();
        // The row deletes this object: nothing of it is touched afterwards.
        row.adopted (folder, damaged);
    }

    LibraryFoldersComponent& row;
    const juce::File folder;
    std::atomic<bool> stop{ false }, finished{ false };
    std::atomic<double> progress{ 0.0 };
    juce::Array<juce::File> damaged; // written by the thread before `finished`
};

/** The move of a folder's banks, on its own thread; the row is told on the message thread. */
class LibraryFoldersComponent::Move : private juce::Thread, private juce::Timer
{
public:
    // The banks to move are collected from the source folder here, on the message thread, when the
    // job is built; the thread only runs the move.
    Move (LibraryFoldersComponent& owner, const AppSettings& settings, const juce::File& from, juce::File to)
        : juce::Thread ("Library folder move"),
          row (owner),
          destination (std::move (to)),
          move (settings, products::SoundBankMove::containersIn (from), destination)
    {
        startThread();
        startTimer (200);
    }

    ~Move() override
    {
        // A move cut short here is undone by the thread before it ends.
        progress.stop = true;
        // Waits without limit, so the undo of a canceled move ends before the row goes on.
        stopThread (-1);
    }

    // Shared with the row: pauseOrResumeMove and cancelMove set its paused and stop flags from the
    // message thread while the thread reports bytes and speed through it.
    products::MoveProgress progress;

private:
    void run() override
    {
        // Blocks until the move ends, fails or is canceled; outcome is written before finished so
        // the timer reads it whole.
        outcome = move.run (progress);
        finished = true;
    }

    void timerCallback() override
    {
        row.checkProgress = progress.fraction();
        // Negative when no estimate is known; then neither speed nor time left is shown.
        const auto left = progress.secondsLeft();
        auto text = TRANS ("Moving") + " " + transfer::describeSize (progress.bytesDone) + " / "
                    + transfer::describeSize (progress.bytesTotal);
        // With 125 seconds left the text ends in "2:05 left": minutes by integer division, seconds
        // by the remainder padded to two digits.
        if (progress.paused)
            text << ", " << TRANS ("paused");
        else if (left >= 0)
            text << ", " << transfer::describeSize (static_cast<juce::int64> (progress.speed.load())) << "/s, "
                 << juce::String (static_cast<int> (left) / 60) << ":"
                 << juce::String (static_cast<int> (left) % 60).paddedLeft ('0', 2) << " " << TRANS ("left");
        row.progressBar.setTextToDisplay (text);
        if (! finished)
            return;
        stopTimer();
        // The row deletes this object: nothing of it is touched afterwards.
        row.moved (destination, outcome.wentThrough(), outcome.result());
    }

    LibraryFoldersComponent& row;
    const juce::File destination;
    products::SoundBankMove move;
    products::StepOutcome outcome; // written by the thread before `finished`
    std::atomic<bool> finished{ false };
};

// Each folder's offline flag is worked out once here, from its presence and its index, and is not
// refreshed while the row exists.
LibraryFoldersComponent::LibraryFoldersComponent (juce::Array<juce::File> foldersToEdit, const juce::String& rowName)
    : juce::PropertyComponent (rowName, 120), folders (std::move (foldersToEdit))
{
    for (const auto& folder : folders)
        offline.add (installed::folderPresence (folder, installed::readFolderIndex (folder))
                     == installed::FolderPresence::offline);

    // The row is its own model: getNumRows and paintListBoxItem draw from folders and offline.
    list.setModel (this);
    list.setRowHeight (20);
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0xb2808080));
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    // All six buttons are added hidden; Add, Remove and Make Default are shown now, Move after
    // enableMoves, Pause and Cancel by updateButtons while a move runs.
    for (auto* button : { &addButton, &removeButton, &defaultButton, &moveButton, &pauseButton, &cancelButton })
    {
        button->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xb2808080));
        addChildComponent (button);
    }
    for (auto* button : { &addButton, &removeButton, &defaultButton })
        button->setVisible (true);
    addChildComponent (progressBar);
    progressBar.setTextToDisplay ("Checking...");

    addButton.onClick = [this]
    {
        // Held in chooser so it outlives the asynchronous dialog; the dialog starts in the default
        // folder, the first in the list.
        chooser = std::make_unique<juce::FileChooser> ("Add a library folder", folders.getFirst());
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& c)
                              {
                                  // A canceled dialog gives an empty File, which is ignored.
                                  if (c.getResult() != juce::File())
                                      addFolder (c.getResult());
                              });
    };
    removeButton.onClick = [this] { removeSelected(); };
    defaultButton.onClick = [this] { makeSelectedDefault(); };
    moveButton.onClick = [this]
    {
        const auto row = list.getSelectedRow();
        if (row < 0)
            return;
        // The dialog opens in the selected folder's parent; an empty selection was already turned
        // away above.
        chooser = std::make_unique<juce::FileChooser> (TRANS ("Move the sound banks of") + " "
                                                           + folders[row].getFullPathName() + " " + TRANS ("to"),
                                                       folders[row].getParentDirectory());
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& c)
                              {
                                  if (c.getResult() != juce::File())
                                      moveSelectedTo (c.getResult());
                              });
    };
    pauseButton.onClick = [this] { pauseOrResumeMove(); };
    cancelButton.onClick = [this] { cancelMove(); };
    // Sets the first enabled states: with no selection yet only Add can be pressed.
    updateButtons();
}

LibraryFoldersComponent::~LibraryFoldersComponent()
{
    // Jobs go first: their destructors wait for their threads, whose timers call into this row;
    // then the list stops calling back into the model.
    move.reset();
    adoption.reset();
    list.setModel (nullptr);
}

void LibraryFoldersComponent::resized()
{
    // A column 110 px wide on the right holds the buttons, 23 px high with 5 px gaps: Add at 0,
    // Remove at 28, Make Default at 56, Move at 84.
    auto area = getLookAndFeel().getPropertyComponentContentPosition (*this);
    auto buttons = area.removeFromRight (110);
    area.removeFromRight (6);
    auto place = [&buttons] (juce::Component& button)
    {
        button.setBounds (buttons.removeFromTop (23));
        buttons.removeFromTop (5);
    };
    place (addButton);
    const auto second = buttons;
    place (removeButton);
    place (defaultButton);
    place (moveButton);
    // While a move runs its own buttons take the places of Remove and Make Default.
    buttons = second;
    place (pauseButton);
    place (cancelButton);
    // The bar takes 20 px at the bottom, the list the rest above it less a 4 px gap.
    progressBar.setBounds (area.removeFromBottom (20));
    list.setBounds (area.withTrimmedBottom (4));
}

void LibraryFoldersComponent::enableMoves (AppSettings settings)
{
    // Each later Move is built from these settings.
    moveSettings = std::move (settings);
    moveButton.setVisible (true);
    updateButtons();
}

void LibraryFoldersComponent::moveSelectedTo (const juce::File& destination)
{
    const auto row = list.getSelectedRow();
    // Refused without enableMoves, while any job runs, without a selection, or for a folder marked
    // not there.
    if (! moveSettings.has_value() || move != nullptr || adoption != nullptr || row < 0 || offline[row])
        return;
    // Reset so the bar starts empty rather than where the last job left it.
    checkProgress = 0.0;
    progressBar.setTextToDisplay (TRANS ("Moving"));
    progressBar.setVisible (true);
    pauseButton.setButtonText (TRANS ("Pause"));
    // The source is read from the selection now; changing the selection later does not change the
    // move.
    move = std::make_unique<Move> (*this, *moveSettings, folders[row], destination);
    resized();
    updateButtons();
}

void LibraryFoldersComponent::pauseOrResumeMove()
{
    if (move == nullptr)
        return;
    // Flips the flag the running move reads; the button then offers the opposite action.
    const bool pause = ! move->progress.paused;
    move->progress.paused = pause;
    pauseButton.setButtonText (pause ? TRANS ("Resume") : TRANS ("Pause"));
}

void LibraryFoldersComponent::cancelMove()
{
    // Only asks the thread to stop; the row learns of the end through moved, as with any other
    // end.
    if (move != nullptr)
        move->progress.stop = true;
}

void LibraryFoldersComponent::moved (juce::File destination, bool wentThrough, juce::String failure)
{
    // Deletes the job from inside its own timer callback; its thread has finished and its timer is
    // stopped, so the join in its destructor returns at once.
    move.reset();
    progressBar.setVisible (false);
    // The destination is listed only when the move went through, and an offline flag is added only
    // when addLibraryFolder reports a change.
    if (wentThrough && addLibraryFolder (folders, destination))
        offline.add (false);
    list.updateContent();
    list.repaint();
    updateButtons();
    // An empty failure covers both success and cancel, so neither shows a message box.
    if (failure.isNotEmpty())
    {
        spdlog::warn ("Move to {} failed: {}", destination.getFullPathName().toStdString(), failure.toStdString());
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                TRANS ("The sound banks were not moved"),
                                                failure + "\n\n" + TRANS ("Every file is where it was."));
    }
    // onMoved gets the same string, empty or not.
    if (onMoved)
        onMoved (failure);
}

void LibraryFoldersComponent::addFolder (const juce::File& folder)
{
    // Ignored while a job runs, for a path that is not a folder, or for one already listed, so no
    // check starts.
    if (adoption != nullptr || move != nullptr || ! folder.isDirectory() || folders.contains (folder))
        return;
    checkProgress = 0.0;
    progressBar.setVisible (true);
    adoption = std::make_unique<Adoption> (*this, folder);
    updateButtons();
}

void LibraryFoldersComponent::adopted (juce::File folder, juce::Array<juce::File> damaged)
{
    // Deletes the job from inside its own timer callback, as moved does.
    adoption.reset();
    progressBar.setVisible (false);
    // The folder is listed even when its check failed or found damage; damage only adds the
    // message below.
    if (addLibraryFolder (folders, folder))
        offline.add (false);
    list.updateContent();
    list.repaint();
    updateButtons();

    if (! damaged.isEmpty())
    {
        juce::StringArray names;
        for (const auto& file : damaged)
            names.add (file.getFullPathName());
        spdlog::warn ("Damaged containers in {}: {}", folder.getFullPathName().toStdString(),
                      names.joinIntoString (", ").toStdString());
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::WarningIcon, TRANS ("Damaged sound-bank files"),
            TRANS ("These files do not match their checksum. They were left as they are and do not count as "
                   "installed:")
                + "\n\n" + names.joinIntoString ("\n"));
    }
    // onAdopted is told on every end, with an empty array when nothing was damaged.
    if (onAdopted)
        onAdopted (damaged);
}

void LibraryFoldersComponent::removeSelected()
{
    const auto row = list.getSelectedRow();
    // removeLibraryFolder decides; when it refuses, offline and the list stay as they were.
    if (row < 0 || ! removeLibraryFolder (folders, folders[row]))
        return;
    // The same row leaves offline, keeping the flags aligned with folders.
    offline.remove (row);
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
    updateButtons();
}

void LibraryFoldersComponent::makeSelectedDefault()
{
    const auto row = list.getSelectedRow();
    // Row 0 is already the default, so it and no selection are refused.
    if (row <= 0 || ! makeDefaultLibraryFolder (folders, folders[row]))
        return;
    // Mirrors the reorder of folders: flags [a, b, c] with row 2 chosen become [c, a, b].
    offline.move (row, 0);
    list.updateContent();
    // The selection follows the folder to row 0, and the selection change disables Make Default
    // through updateButtons.
    list.selectRow (0);
    list.repaint();
}

int LibraryFoldersComponent::getNumRows()
{
    return folders.size();
}

void LibraryFoldersComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Rows outside folders draw nothing.
    if (row < 0 || row >= folders.size())
        return;
    if (selected)
        g.fillAll (juce::Colour (0x40808080));
    auto text = folders[row].getFullPathName();
    if (row == 0)
        text << "  " << TRANS ("(default)");
    if (offline[row])
        text << "  " << TRANS ("(not there)");
    // Folders marked not there are drawn at 60% opacity.
    g.setColour (juce::Colour (0xffa6a6a6).withMultipliedAlpha (offline[row] ? 0.6f : 1.0f));
    // The font is 70% of the row height: 14 px for the 20 px rows set in the constructor.
    g.setFont ((float) height * 0.7f);
    g.drawText (text, 6, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void LibraryFoldersComponent::selectedRowsChanged (int)
{
    updateButtons();
}

void LibraryFoldersComponent::updateButtons()
{
    const auto row = list.getSelectedRow();
    // idle means neither a check nor a move runs.
    const bool moving = move != nullptr, idle = adoption == nullptr && ! moving;
    addButton.setEnabled (idle);
    // The last folder cannot be removed; Make Default does nothing for row 0; a folder not there
    // cannot be moved.
    removeButton.setEnabled (idle && row >= 0 && folders.size() > 1);
    defaultButton.setEnabled (idle && row > 0);
    moveButton.setEnabled (idle && row >= 0 && ! offline[row]);
    // While a move runs, Pause and Cancel sit in the places of Remove and Make Default, as laid
    // out in resized.
    removeButton.setVisible (! moving);
    defaultButton.setVisible (! moving);
    pauseButton.setVisible (moving);
    cancelButton.setVisible (moving);
}
} // namespace varno
