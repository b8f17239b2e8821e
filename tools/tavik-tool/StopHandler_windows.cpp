#include "ToolSupport.h"

#include <windows.h>

namespace varno::tool
{
namespace
{
/** The console's Ctrl-C and Ctrl-Break, and its window being closed, set the stop flag once; the
    next Ctrl-C or Ctrl-Break goes on to the system's handler, which ends the program. */
BOOL WINAPI onConsoleEvent (DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    return stopFlag().exchange (true) ? FALSE : TRUE;
}
} // namespace

void installStopHandler()
{
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}
} // namespace varno::tool
