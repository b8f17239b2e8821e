#pragma once

#include <juce_core/juce_core.h>

namespace varno::products::testing
{
/** How the install child (InstallChild.cpp) stops for the test that kills it. On Linux it stops
    itself (SIGSTOP) and the test kills it (SIGKILL); on Windows, which cannot stop a process from
    inside, it ends itself at once with `stoppedExitCode`, which ends it as abruptly as a kill. */
constexpr int stoppedExitCode = 99;

/** Whether the child can stop in the middle of a write (once 1 MiB of a file is written): on
    Linux the file size limit does it; Windows has no such limit. */
#if JUCE_WINDOWS
constexpr bool childStopsMidWrite = false;
#else
constexpr bool childStopsMidWrite = true;
#endif

/** Stops this process before the calling thread runs on. */
void stopThisProcess();

/** From now on, the write that takes a file of this process past `bytes` stops the process instead
    (Linux only). */
void stopAfterWriting (juce::int64 bytes);
} // namespace varno::products::testing
