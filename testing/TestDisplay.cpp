/*
 * Finds and pictures X11 windows for tests. windowOfProcess walks the root window's direct
 * children and matches them by _NET_WM_PID and WM_NAME. pictureOfWindow copies the on-screen part
 * of a window out of the root window into a juce::Image. Each function opens its own display
 * connection and closes it before returning. Calls share nothing except the process-wide error
 * handler that ignoreXErrors installs.
 */
#include "testing/TestDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace varno::testing
{
namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    // Returning instead of leaving Xlib's default handler in place keeps an X error from ending
    // the process.
    return 0;
}

struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

/** A connection of its own, whose X errors (a window that went away meanwhile) are ignored. */
std::unique_ptr<Display, DisplayCloser> openDisplay()
{
    // The handler is process-wide and is set before connecting, so errors on this connection are
    // already covered.
    ignoreXErrors();
    return std::unique_ptr<Display, DisplayCloser> (XOpenDisplay (nullptr));
}

long processOf (Display* display, Window window)
{
    // With only_if_exists True, an atom that was never interned gives None, and no window can
    // carry the property; the result is then -1.
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // One 32-bit CARDINAL is asked for; any other type, format or count leaves pid at -1.
    if (pidAtom != None
        && XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data)
               == Success
        && data != nullptr && format == 32 && count == 1)
        pid = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}

/** The window's WM_NAME, of type STRING or UTF8_STRING (the toolkit's), read as UTF-8. */
juce::String nameOf (Display* display, Window window)
{
    XTextProperty name{};
    juce::String result;
    // Only 8-bit names are read, using nitems as the byte length, since the value need not end in
    // a null.
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr && name.format == 8)
        result = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems);
    if (name.value != nullptr)
        XFree (name.value);
    return result;
}
} // namespace

unsigned long windowOfProcess (int processId, const juce::String& title)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // Only the root's direct children are checked, in stacking order from bottom to top, and the
    // first match wins.
    if (XQueryTree (display.get(), DefaultRootWindow (display.get()), &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count && found == 0; ++i)
            if (processOf (display.get(), children[i]) == processId && nameOf (display.get(), children[i]) == title)
                found = children[i];
    if (children != nullptr)
        XFree (children);
    return found;
}

juce::Image pictureOfWindow (unsigned long windowId)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return {};
    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    // IsViewable requires the window and all its ancestors to be mapped; the translation gives the
    // window's origin in root coordinates.
    if (XGetWindowAttributes (display.get(), (Window) windowId, &attributes) == 0 || attributes.map_state != IsViewable
        || ! XTranslateCoordinates (display.get(), (Window) windowId, root, 0, 0, &x, &y, &child))
        return {};
    // The area is clipped to the screen. For example, a 200-wide window at x = -50 on a 1920-wide
    // screen gives x 0 and width 150.
    const auto onScreen = juce::Rectangle<int> (x, y, attributes.width, attributes.height)
                              .getIntersection ({ 0, 0, DisplayWidth (display.get(), DefaultScreen (display.get())),
                                                  DisplayHeight (display.get(), DefaultScreen (display.get())) });
    if (onScreen.isEmpty())
        return {};
    // Reading from the root captures what is shown there, including anything that covers the
    // window.
    auto* pixels = XGetImage (display.get(), root, onScreen.getX(), onScreen.getY(), (unsigned int) onScreen.getWidth(),
                              (unsigned int) onScreen.getHeight(), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    // The test displays are of 24-bit true colour: red, green and blue are the pixel's bytes.
    juce::Image picture (juce::Image::RGB, onScreen.getWidth(), onScreen.getHeight(), false);
    for (int row = 0; row < onScreen.getHeight(); ++row)
        for (int column = 0; column < onScreen.getWidth(); ++column)
        {
            const auto pixel = XGetPixel (pixels, column, row);
            // For example, the pixel 0x3366cc gives red 0x33, green 0x66 and blue 0xcc.
            picture.setPixelAt (column, row,
                                juce::Colour ((juce::uint8) ((pixel & pixels->red_mask) >> 16),
                                              (juce::uint8) ((pixel & pixels->green_mask) >> 8),
                                              (juce::uint8) (pixel & pixels->blue_mask)));
        }
    XDestroyImage (pixels);
    return picture;
}

void ignoreXErrors()
{
    // The handler stays installed for the rest of the process.
    XSetErrorHandler (ignoreError);
}

void raiseWindow (unsigned long windowId)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XRaiseWindow (display, (Window) windowId);
        // XSync waits until the server has processed the raise, before the connection closes.
        XSync (display, False);
        XCloseDisplay (display);
    }
}

void focusNoWindow()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        // With PointerRoot no window holds the focus itself, and key events follow the pointer.
        XSetInputFocus (display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync (display, False);
        XCloseDisplay (display);
    }
}
} // namespace varno::testing
