#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno::zyb
{
/** The parsed command line of zyb: the subcommand, its positional arguments and the options. */
struct CommandLine
{
    juce::String command;
    juce::StringArray arguments;

    juce::StringArray encryptGlobs;
    juce::StringArray plainGlobs;
    juce::StringArray excludeGlobs;
    std::optional<int> cipherMode;
    juce::String cipherName;
    juce::File keyFile;
    bool recursive = false;
    bool verbose = false;
    bool force = false;
    bool help = false;
};

/** Parses argv[1..]. Returns the parsed line, or sets `error` to a message for the user. Options
    may stand anywhere after the subcommand; "--" ends the options. */
std::optional<CommandLine> parseCommandLine (const juce::StringArray& args, juce::String& error);

/** The text of --help, for all commands or for one. */
juce::String helpText (const juce::String& command = {});
} // namespace varno::zyb
