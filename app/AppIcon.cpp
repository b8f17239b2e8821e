/*
 * Renders the application's embedded SVG icon into a square transparent image and gives a
 * top-level window that icon plus an X11 window class. `applicationIcon` parses the SVG, builds a
 * drawable and draws it centred. `identifyWindow` needs the window to already have a native peer;
 * without one it does nothing.
 */
#include "app/AppIcon.h"

#include "packaging/AppIconData.h"
#include "platform/X11Display.h"

namespace varno
{
juce::Image applicationIcon (int size)
{
    const auto svg = juce::parseXML (AppIconData::svg);
    if (svg == nullptr)
        return {};
    const auto drawable = juce::Drawable::createFromSVG (*svg);
    if (drawable == nullptr)
        return {};

    // The final `true` clears the image to transparent, so any part the drawable does not cover
    // stays see-through.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    drawable->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size),
                          juce::RectanglePlacement::centred, 1.0f);
    return image;
}

void identifyWindow (juce::TopLevelWindow& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    // The peer's native handle is the X window id, passed as an integer through a pointer-sized
    // cast.
    platform::setWindowClass ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), "varno-tavik",
                              AppIconData::desktopId);
    if (const auto icon = applicationIcon (128); icon.isValid())
        peer->setIcon (icon);
}
} // namespace varno
