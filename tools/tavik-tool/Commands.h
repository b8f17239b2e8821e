#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace varno::tool
{
/** A subcommand's command line after its name: positional words in order, the switches (words
    beginning with "--") as a set, and the options that take a value ("--name VALUE" or
    "--name=VALUE") by name: in `values` the last one given, in `allValues` every one in order
    (for an option that may be repeated). */
struct Arguments
{
    std::vector<std::string> words;
    std::set<std::string> switches;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> allValues;

    bool has (const std::string& name) const { return switches.count (name) != 0 || values.count (name) != 0; }
};

/** One subcommand of tavik-tool. `run` returns the process's exit status: 0 only on success, 1 for
    a failure, 2 for a wrong command line, 130 when Ctrl-C stopped it. `minWords`/`maxWords` bound the
    positional words (maxWords -1: no limit) and `switches` lists the switches it accepts; the
    dispatcher checks both before `run` is called. */
struct Command
{
    const char* name;
    const char* usage;   ///< what follows the name, e.g. "URL FILE [--http-log]"
    const char* summary; ///< one line for the help text
    int minWords;
    int maxWords;
    std::vector<std::string> switches;
    int (*run) (const Arguments&);
    std::vector<std::string> options = {}; ///< the options it accepts that take a value
};

/** Every subcommand, in the order the help text lists them. */
const std::vector<Command>& commands();

// The subcommands, one file each.
int downloadCommand (const Arguments&);
int lengthCommand (const Arguments&);
int reachableCommand (const Arguments&);
int rarSizeCommand (const Arguments&);
int extractCommand (const Arguments&);
int checkCommand (const Arguments&);
int torrentCommand (const Arguments&);
int torrentSizeCommand (const Arguments&);
int scanCommand (const Arguments&);
int libraryCommand (const Arguments&);
int repairCommand (const Arguments&);
int adoptCommand (const Arguments&);
int moveCommand (const Arguments&);
int uninstallCommand (const Arguments&);
int installCommand (const Arguments&);
int verifyCommand (const Arguments&);
int supportBundleCommand (const Arguments&);
int pauseAllCommand (const Arguments&);
int resumeAllCommand (const Arguments&);
} // namespace varno::tool
