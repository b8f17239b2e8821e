#include "platform/EmbeddedWindowComponent.h"

namespace varno::platform
{
EmbeddedWindowComponent::EmbeddedWindowComponent() = default;

EmbeddedWindowComponent::~EmbeddedWindowComponent()
{
    setWindow (0);
}

void EmbeddedWindowComponent::setWindow (unsigned long windowId)
{
    if (windowId == window)
        return;

    if (embedded != nullptr)
    {
        removeChildComponent (embedded.get());
        embedded.reset();
    }

    window = windowId;
    if (window != 0)
    {
        // The client starts at its own size; the embedding then follows this component's bounds.
        embedded = std::make_unique<juce::XEmbedComponent> (window, true, false);
        addAndMakeVisible (*embedded);
        resized();
        // Without the keyboard the embedded window could be reached by the pointer alone.
        if (isShowing())
            focusWindow();
    }
    repaint();
}

void EmbeddedWindowComponent::focusWindow()
{
    if (embedded != nullptr && embedded->isShowing())
        embedded->grabKeyboardFocus();
}

void EmbeddedWindowComponent::resized()
{
    if (embedded != nullptr)
    {
        embedded->setBounds (getLocalBounds());
        embedded->updateEmbeddedBounds();
    }
}
} // namespace varno::platform
