// move: a sound bank, or every bank of a folder, into another folder, which joins the library.

#include "Commands.h"
#include "ToolSupport.h"

#include "base/ChildPath.h"
#include "base/JsonReader.h"
#include "installed/SoundBankLibrary.h"
#include "products/ProductObject.h"
#include "products/SoundBankMove.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "transfer/DescribeSize.h"

#include <stdexcept>
#include <thread>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

/** What is to be moved, or why nothing is. */
struct Selection
{
    juce::Array<juce::File> containers;
    std::vector<juce::int64> productIds;
    std::string label;
    std::string refusal;
};

/** A product object (as `install` takes it): the installed containers of its sound bank. */
Selection selectProduct (const juce::File& file, const juce::Array<juce::File>& libraryFolders)
{
    Selection selection;
    const auto object = readJson (file);
    const auto name = po::stringMember (object, "name");
    selection.label = name.toStdString();
    if (po::kindOf (object) == products::ProductKind::application)
    {
        selection.refusal = "an application is not moved: its own installer put it where it is";
        return selection;
    }
    if (po::kindOf (object) != products::ProductKind::soundBank)
    {
        selection.refusal = file.getFullPathName().toStdString() + ": not a sound bank's product object";
        return selection;
    }
    std::vector<SoundBankProduct> banks (1);
    banks[0].productId = po::int64Member (object, "id");
    banks[0].name = name;
    const auto files = po::member (object, "files");
    for (int f = 0; f < po::size (files); ++f)
        banks[0].files.add (po::stringMember (po::element (files, f), "name"));
    installed::SoundBankLibrary (libraryFolders).scanSoundBanks (banks, false);
    if (banks[0].offline)
        selection.refusal = installed::offlineFolderError (banks[0].folder).toStdString();
    else if (! banks[0].installed)
        selection.refusal = selection.label + " is not installed";
    selection.containers = banks[0].paths;
    selection.productIds.push_back (banks[0].productId);
    return selection;
}

/** A bank by name: the container NAME (".zyb" added when missing) in the first library folder
    that holds it. */
Selection selectByName (const juce::String& name, const juce::Array<juce::File>& libraryFolders)
{
    Selection selection;
    selection.label = name.toStdString();
    const auto fileName = name.endsWithIgnoreCase (".zyb") ? name : name + ".zyb";
    for (const auto& folder : libraryFolders)
        if (const auto file = childFile (folder, fileName); file.has_value() && file->existsAsFile())
        {
            selection.containers.add (*file);
            return selection;
        }
    selection.refusal = "no sound bank " + fileName.toStdString() + " in the library folders";
    return selection;
}
} // namespace

int moveCommand (const Arguments& arguments)
{
    auto file = openSettings();
    AppSettings settings (file.get());
    // Runs before anything is selected, on the same settings object that the move built below is
    // given.
    products::finishInterruptedMoves (settings);

    // Reads words[0] and words[1] without checking them, so the command's argument parsing must
    // supply at least two words: what to move, then the destination folder.
    const auto& what = arguments.words[0];
    const auto destination = fileArgument (arguments.words[1]);
    const auto argument = fileArgument (what);
    Selection selection;
    try
    {
        // The order of these tests decides the reading: an existing folder comes first, then an
        // existing file ending in .json, and anything else is taken as a bank name. A folder named
        // "x.json" is therefore moved as a folder.
        if (argument.isDirectory())
        {
            // In this case productIds stays empty, and the move gets no product ids.
            selection.containers = products::SoundBankMove::containersIn (argument);
            selection.label = argument.getFileName().toStdString();
            if (selection.containers.isEmpty())
                selection.refusal = "no sound-bank container in " + argument.getFullPathName().toStdString();
        }
        else if (argument.existsAsFile() && argument.hasFileExtension ("json"))
            selection = selectProduct (argument, settings.getLibraryFolders());
        else
            selection = selectByName (juce::String::fromUTF8 (what.c_str()), settings.getLibraryFolders());
    }
    catch (const std::exception& e)
    {
        // A std::exception thrown while selecting becomes the refusal and is reported like the
        // others, for example a parse error from readJson in selectProduct.
        selection.refusal = e.what();
    }
    if (! selection.refusal.empty())
    {
        printError (selection.refusal);
        return exitFailure;
    }

    // The total size is used only in the progress title. For example, two containers of 3 and 5
    // bytes give describeSize (8).
    juce::int64 bytes = 0;
    for (const auto& container : selection.containers)
        bytes += container.getSize();
    products::SoundBankMove move (settings, selection.containers, destination, selection.productIds);
    products::StepOutcome outcome;
    const int run = runWithProgress (
        "Moving " + selection.label + " (" + transfer::describeSize (bytes).toStdString() + ")",
        [&] (std::atomic<bool>& stop, std::atomic<double>& progress, std::atomic<double>& speed)
        {
            products::MoveProgress moving;
            std::atomic<bool> ended{ false };
            // The move runs on its own thread while this one relays the stop request in and the
            // progress and speed out, because the runner's atomics and MoveProgress are separate
            // objects.
            std::thread worker (
                [&]
                {
                    outcome = move.run (moving);
                    ended = true;
                });
            while (! ended)
            {
                // Copied every 50 ms, so a stop request reaches the move within about one sleep.
                moving.stop = stop.load();
                progress = moving.fraction();
                speed = moving.speed.load();
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            // outcome is written by the worker, and reading it after join makes that write visible
            // here.
            worker.join();
            // Read once more after the loop so the last fraction the move reached is reported, not
            // the one from the previous 50 ms tick.
            progress = moving.fraction();
            if (outcome.wentThrough())
                stop = false; // a Ctrl-C that came as the move ended changed nothing
            // A failed move leaves the lambda as an exception carrying the outcome's text;
            // runWithProgress gets it from there.
            if (outcome.failed())
                throw std::runtime_error (outcome.text.toStdString());
        },
        "move canceled: every container is where it was");
    // Cancellation or failure comes back from runWithProgress as a status, and that status is
    // returned unchanged.
    if (run != exitSuccess)
        return run;
    printOutputLine ("moved " + std::to_string (selection.containers.size()) + " container(s) to "
                     + destination.getFullPathName().toStdString());
    return exitSuccess;
}
} // namespace varno::tool
