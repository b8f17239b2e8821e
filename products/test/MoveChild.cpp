// A move of sound-bank containers in a process of its own, for the tests that kill it (SIGKILL) at
// one of its steps and then finish or undo what it left.
//
//     products_move_child SETTINGS_FOLDER STEP DESTINATION CONTAINER...
//
// Settings in SETTINGS_FOLDER (as the move tests keep them), then the move of the containers into
// DESTINATION. The process stops itself (SIGSTOP), for the test to kill it, the first time the move
// passes STEP ("copied", "checked", "placed", "switched", "deleted"; "none": never). Exit status
// 0 when the move went through, 1 when it failed, 2 for bad arguments.

#include "products/SoundBankMove.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <map>

int main (int argc, char** argv)
{
    using varno::products::MoveStep;
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s SETTINGS_FOLDER STEP DESTINATION CONTAINER...\n", argv[0]);
        return 2;
    }
    const juce::String step (argv[2]);
    const std::map<juce::String, MoveStep> steps{ { "copied", MoveStep::copied },
                                                  { "checked", MoveStep::checked },
                                                  { "placed", MoveStep::placed },
                                                  { "switched", MoveStep::switched },
                                                  { "deleted", MoveStep::deleted } };
    if (step != "none" && steps.count (step) == 0)
    {
        std::fprintf (stderr, "unknown step %s\n", argv[2]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto options = varno::settingsFileOptions();
    options.folderName = juce::String::fromUTF8 (argv[1]);
    juce::PropertiesFile properties (options);
    varno::AppSettings settings (&properties);

    juce::Array<juce::File> containers;
    for (int i = 4; i < argc; ++i)
        containers.add (juce::File (juce::String::fromUTF8 (argv[i])));
    varno::products::SoundBankMove move (settings, containers, juce::File (juce::String::fromUTF8 (argv[3])));
    bool stopped = false;
    move.onStep = [&] (MoveStep reached, const juce::File&)
    {
        if (! stopped && step != "none" && steps.at (step) == reached)
        {
            stopped = true;
            std::raise (SIGSTOP);
        }
    };
    varno::products::MoveProgress progress;
    const auto outcome = move.run (progress);
    if (! outcome.wentThrough())
        std::fprintf (stderr, "%s\n", outcome.text.toRawUTF8());
    return outcome.wentThrough() ? 0 : 1;
}
