// zyb: builds, inspects and patches .zyb sound-bank containers. See `zyb --help`.

#include "CommandLine.h"
#include "Commands.h"
#include "base/Utf8Locale.h"

#include <iostream>

int main (int argc, char** argv)
{
    varno::useUtf8CharacterLocale();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto line = varno::zyb::parseCommandLine (args, error);
    if (! line)
    {
        std::cerr << "zyb: " << error << "\n"
                  << "Try 'zyb --help'.\n";
        return varno::zyb::usageError;
    }

    if (line->help)
    {
        std::cout << varno::zyb::helpText (line->command);
        return varno::zyb::success;
    }

    return varno::zyb::runCommand (*line);
}
