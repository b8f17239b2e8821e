/*
 * Windows stops for the install child: the process ends itself at once with stoppedExitCode, and a
 * stop in the middle of a write aborts.
 */
#include "products/test/ChildStop.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace varno::products::testing
{
void stopThisProcess()
{
    // TerminateProcess skips the C runtime's cleanup, so printed router messages are flushed
    // first.
    std::fflush (stdout);
    TerminateProcess (GetCurrentProcess(), stoppedExitCode);
}

void stopAfterWriting (juce::int64)
{
    std::fprintf (stderr, "a stop in the middle of a write is not available on Windows\n");
    std::fflush (stderr);
    std::abort();
}
} // namespace varno::products::testing
