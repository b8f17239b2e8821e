#include "ToolSupport.h"

#include <signal.h>

namespace varno::tool
{
namespace
{
void onSignal (int)
{
    stopFlag().store (true);
    // A second Ctrl-C is not caught again: it ends the program.
    signal (SIGINT, SIG_DFL);
}
} // namespace

void installStopHandler()
{
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}
} // namespace varno::tool
