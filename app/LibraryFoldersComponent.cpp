#include "app/LibraryFoldersComponent.h"

#include "installed/FolderAdoption.h"
#include "installed/LibraryIndex.h"
#include "settings/AppSettings.h"

#include <spdlog/spdlog.h>

namespace varno
{
/** The check of a folder being added, on its own thread; the row is told on the message thread. */
class LibraryFoldersComponent::Adoption : private juce::Thread, private juce::Timer
{
public:
    Adoption (LibraryFoldersComponent& owner, juce::File folderToAdopt)
        : juce::Thread ("Library folder check"), row (owner), folder (std::move (folderToAdopt))
    {
        startThread();
        startTimer (100);
    }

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
            for (const auto& container : installed::adoptFolder (folder, stop, progress))
                if (container.damaged)
                    damaged.add (container.file);
        }
        catch (const std::exception& e)
        {
            spdlog::error ("Cannot check {}: {}", folder.getFullPathName().toStdString(), e.what());
        }
        finished = true;
    }

    void timerCallback() override
    {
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

LibraryFoldersComponent::LibraryFoldersComponent (juce::Array<juce::File> foldersToEdit, const juce::String& rowName)
    : juce::PropertyComponent (rowName, 120), folders (std::move (foldersToEdit))
{
    for (const auto& folder : folders)
        offline.add (installed::folderPresence (folder, installed::readFolderIndex (folder))
                     == installed::FolderPresence::offline);

    list.setModel (this);
    list.setRowHeight (20);
    list.setColour (juce::ListBox::outlineColourId, juce::Colour (0xb2808080));
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    for (auto* button : { &addButton, &removeButton, &defaultButton })
    {
        button->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xb2808080));
        addAndMakeVisible (button);
    }
    addChildComponent (progressBar);
    progressBar.setTextToDisplay ("Checking...");

    addButton.onClick = [this]
    {
        chooser = std::make_unique<juce::FileChooser> ("Add a library folder", folders.getFirst());
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& c)
                              {
                                  if (c.getResult() != juce::File())
                                      addFolder (c.getResult());
                              });
    };
    removeButton.onClick = [this] { removeSelected(); };
    defaultButton.onClick = [this] { makeSelectedDefault(); };
    updateButtons();
}

LibraryFoldersComponent::~LibraryFoldersComponent()
{
    adoption.reset();
    list.setModel (nullptr);
}

void LibraryFoldersComponent::resized()
{
    auto area = getLookAndFeel().getPropertyComponentContentPosition (*this);
    auto buttons = area.removeFromRight (110);
    area.removeFromRight (6);
    list.setBounds (area);
    for (auto* button : { &addButton, &removeButton, &defaultButton })
    {
        button->setBounds (buttons.removeFromTop (25));
        buttons.removeFromTop (6);
    }
    progressBar.setBounds (buttons.removeFromTop (20));
}

void LibraryFoldersComponent::addFolder (const juce::File& folder)
{
    if (adoption != nullptr || ! folder.isDirectory() || folders.contains (folder))
        return;
    checkProgress = 0.0;
    progressBar.setVisible (true);
    adoption = std::make_unique<Adoption> (*this, folder);
    updateButtons();
}

void LibraryFoldersComponent::adopted (juce::File folder, juce::Array<juce::File> damaged)
{
    adoption.reset();
    progressBar.setVisible (false);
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
    if (onAdopted)
        onAdopted (damaged);
}

void LibraryFoldersComponent::removeSelected()
{
    const auto row = list.getSelectedRow();
    if (row < 0 || ! removeLibraryFolder (folders, folders[row]))
        return;
    offline.remove (row);
    list.deselectAllRows();
    list.updateContent();
    list.repaint();
    updateButtons();
}

void LibraryFoldersComponent::makeSelectedDefault()
{
    const auto row = list.getSelectedRow();
    if (row <= 0 || ! makeDefaultLibraryFolder (folders, folders[row]))
        return;
    offline.move (row, 0);
    list.updateContent();
    list.selectRow (0);
    list.repaint();
}

int LibraryFoldersComponent::getNumRows()
{
    return folders.size();
}

void LibraryFoldersComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= folders.size())
        return;
    if (selected)
        g.fillAll (juce::Colour (0x40808080));
    auto text = folders[row].getFullPathName();
    if (row == 0)
        text << "  " << TRANS ("(default)");
    if (offline[row])
        text << "  " << TRANS ("(not there)");
    g.setColour (juce::Colour (0xffa6a6a6).withMultipliedAlpha (offline[row] ? 0.6f : 1.0f));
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
    addButton.setEnabled (adoption == nullptr);
    removeButton.setEnabled (row >= 0 && folders.size() > 1);
    defaultButton.setEnabled (row > 0);
}
} // namespace varno
