#pragma once

namespace varno::store
{
/** Presses and releases the Return key on the X display named by DISPLAY, as a user at the keyboard
    would: the window that has the keyboard focus gets it (a message box answers with its default
    button). False when the display cannot be opened or has no test extension. */
bool pressReturnKey();
} // namespace varno::store
