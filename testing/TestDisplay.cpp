#include "testing/TestDisplay.h"

#include <X11/Xlib.h>

namespace varno::testing
{
namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreError);
}
} // namespace varno::testing
