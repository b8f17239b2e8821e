#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace varno::platform
{
/** A component that shows a native child window of another process over its whole area: the X11
    form of a native-window host, through the XEmbed protocol (the client is typically a GtkPlug).

    While no window is shown, the component paints itself (subclasses override `paint`). A window
    that is shown gets the keyboard at once when this component is on screen (`focusWindow`). A client
    window that disappears leaves an empty embedding until `setWindow (0)` or another window is
    set. Message thread only. */
class EmbeddedWindowComponent : public juce::Component
{
public:
    EmbeddedWindowComponent();
    ~EmbeddedWindowComponent() override;

    /** Shows the X window `windowId` (replacing any shown before); 0 stops showing a window. */
    void setWindow (unsigned long windowId);
    unsigned long getWindow() const { return window; }

    /** Gives the keyboard to the shown window (the X input focus goes to it while the top-level
        window is active). Nothing while no window is shown. */
    void focusWindow();

    void resized() override;

private:
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedWindowComponent)
};
} // namespace varno::platform
