// tavik-tool: the client's transfer, archive and container services on the command line.
//   tavik-tool COMMAND ARGUMENTS...      (tavik-tool help lists the commands)

#include "Commands.h"
#include "ToolSupport.h"
#include "base/Utf8Locale.h"
#include "transfer/DownloadRate.h"
#include "transfer/NetworkTimeouts.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace varno::tool;

namespace
{
// Prints one entry for each element of commands(), then the fixed notes. The caller picks the
// stream: stderr when no command was given or it was unknown, stdout when help was asked for.
void printHelp (std::FILE* stream)
{
    std::fprintf (stream, "usage: tavik-tool COMMAND ARGUMENTS...\n\ncommands:\n");
    for (const auto& command : commands())
        std::fprintf (stream, "  %s %s\n      %s\n", command.name, command.usage, command.summary);
    std::fprintf (stream, "\nCtrl-C stops a running command cleanly (a download keeps its partial file; install\n"
                          "and verify pause their job, and the same install run again resumes it).\n"
                          "install and verify use the application's settings (install folder, temporary folder,\n"
                          "download speed limit) and never change them.\n"
                          "A request to a server gives up after 30 s without a connection or 60 s without data\n"
                          "(--timeout SECONDS sets both), then is tried again. A failed connection (no answer, a\n"
                          "timeout, a proxy that cannot get through) is tried again with growing pauses for 120 s\n"
                          "in all (--retry-window SECONDS) before the request fails; other failures, five times.\n"
                          "install waits while there is no network, and on a metered network until\n"
                          "--allow-metered (or the setting) lets it go; after a sleep it goes on where it was.\n"
                          "Exit status: 0 success, 1 failure, 2 wrong command line, 130 stopped.\n");
}

// Prints the problem through printError, then the command's usage line on stderr. Always returns
// exitUsage, so a caller can return its result from main directly.
int usageError (const Command& command, const std::string& problem)
{
    printError (problem);
    std::fprintf (stderr, "usage: tavik-tool %s %s\n", command.name, command.usage);
    return exitUsage;
}
} // namespace

int main (int argc, char** argv)
{
    varno::useUtf8CharacterLocale();

    // No argument, or a help word as the first argument, shows help. Example: "tavik-tool" alone
    // prints it on stderr and exits 2; "tavik-tool help" prints it on stdout and exits 0.
    if (argc < 2 || std::strcmp (argv[1], "help") == 0 || std::strcmp (argv[1], "--help") == 0
        || std::strcmp (argv[1], "-h") == 0)
    {
        printHelp (argc < 2 ? stderr : stdout);
        return argc < 2 ? exitUsage : exitSuccess;
    }

    const auto& table = commands();
    // Commands are found by exact, case-sensitive name, and the first match in the table is used.
    const auto found = std::find_if (table.begin(), table.end(),
                                     [&] (const Command& c) { return std::strcmp (c.name, argv[1]) == 0; });
    if (found == table.end())
    {
        printError (std::string ("unknown command: ") + argv[1]);
        printHelp (stderr);
        return exitUsage;
    }

    Arguments arguments;
    // Words starting with "--" are options or switches; every other word, including one starting
    // with a single dash, is added to words in order.
    for (int i = 2; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word.rfind ("--", 0) == 0)
        {
            // For "--name=value" the word is split at the first "="; without one, equals is npos
            // and name is the whole word.
            const auto equals = word.find ('=');
            const auto name = word.substr (0, equals);
            // A declared option takes its value after "=" or from the next argument, which is
            // consumed even when it starts with "--": "--timeout=5" and "--timeout 5" are the
            // same. When an option is repeated, values keeps the last value and allValues keeps
            // every value in order.
            if (std::find (found->options.begin(), found->options.end(), name) != found->options.end())
            {
                if (equals != std::string::npos)
                    arguments.values[name] = word.substr (equals + 1);
                else if (i + 1 < argc)
                    arguments.values[name] = argv[++i];
                else
                    return usageError (*found, name + " needs a value");
                arguments.allValues[name].push_back (arguments.values[name]);
                continue;
            }
            // Switches are compared as whole words, so a switch written with "=value" is reported
            // as unknown.
            if (std::find (found->switches.begin(), found->switches.end(), word) == found->switches.end())
                return usageError (*found, "unknown switch: " + word);
            arguments.switches.insert (word);
        }
        else
            arguments.words.push_back (word);
    }
    const auto count = static_cast<int> (arguments.words.size());
    // A negative maxWords means there is no upper limit on positional words. The count is checked
    // before any option value, so a wrong count is reported first.
    if (count < found->minWords || (found->maxWords >= 0 && count > found->maxWords))
        return usageError (*found, "wrong number of arguments");

    // The services log through the default logger; keep the standard output for results.
    spdlog::set_default_logger (spdlog::stderr_logger_mt ("tavik-tool"));
    // values holds only the options the command declares, so --max-rate, --timeout and
    // --retry-window are read here only for commands that accept them.
    if (const auto rate = arguments.values.find ("--max-rate"); rate != arguments.values.end())
    {
        const auto limit = parseMaxRate (rate->second);
        if (! limit.has_value())
            return usageError (*found, "--max-rate takes MiB per second (0: no limit; the smallest limit is 0.000001, "
                                       "about a byte a second), not: "
                                           + rate->second);
        varno::transfer::setDownloadRateLimit (*limit);
    }
    // The current timeouts are the starting point, so any not given keep their values. --timeout
    // sets both the connect and the stall limit, and --retry-window uses the same 1 to 86400
    // check.
    auto timeouts = varno::transfer::networkTimeouts();
    if (const auto timeout = arguments.values.find ("--timeout"); timeout != arguments.values.end())
    {
        const auto seconds = parseTimeout (timeout->second);
        if (! seconds.has_value())
            return usageError (*found,
                               "--timeout takes a whole number of seconds from 1 to 86400, not: " + timeout->second);
        timeouts.connectSeconds = *seconds;
        timeouts.stallSeconds = *seconds;
    }
    if (const auto window = arguments.values.find ("--retry-window"); window != arguments.values.end())
    {
        const auto seconds = parseTimeout (window->second);
        if (! seconds.has_value())
            return usageError (*found, "--retry-window takes a whole number of seconds from 1 to 86400, not: "
                                           + window->second);
        timeouts.retryWindowSeconds = *seconds;
    }
    // Called on every run, writing back unchanged values when no timing option was given.
    varno::transfer::setNetworkTimeouts (timeouts);

    // The stop handler is installed only after every command-line check has passed, just before
    // the command runs; the command's return value becomes the exit status.
    installStopHandler();
    return found->run (arguments);
}
