#pragma once

#include <juce_core/juce_core.h>

namespace varno::products
{
/** Where the product operations send their router messages: the page's
    window.VarnoClientRouter.call, given one JSON value. The component that hosts the page
    implements it. Message thread only; sending never throws. */
class PageMessenger
{
public:
    virtual ~PageMessenger() = default;

    /** Sends one router message (compact JSON of `message`) to the page, or drops it when the
        page cannot be reached. */
    virtual void callRouter (const juce::var& message) = 0;
};
} // namespace varno::products
