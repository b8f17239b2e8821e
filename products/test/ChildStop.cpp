#include "products/test/ChildStop.h"

#include <csignal>
#include <sys/resource.h>

namespace varno::products::testing
{
namespace
{
void stopOnSignal (int)
{
    stopThisProcess();
}
} // namespace

// The signal goes to this thread: sent to the process, another thread may take it and start the
// stop only later, while this one carries on (through a check that reads nothing, to the end of
// the install).
void stopThisProcess()
{
    std::raise (SIGSTOP);
}

void stopAfterWriting (juce::int64 bytes)
{
    // The write past the limit is refused with SIGXFSZ, whose handler stops the process.
    std::signal (SIGXFSZ, stopOnSignal);
    rlimit limit{};
    ::getrlimit (RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t> (bytes);
    ::setrlimit (RLIMIT_FSIZE, &limit);
}
} // namespace varno::products::testing
