#pragma once

#include "CommandLine.h"

namespace varno::zyb
{
/** Exit statuses of zyb. */
enum ExitStatus
{
    success = 0,
    failure = 1,
    usageError = 2
};

/** Runs one parsed command. Messages for the user go to the standard error stream as
    "zyb: ..."; the command's own output to the standard output. */
int runCommand (const CommandLine& line);
} // namespace varno::zyb
