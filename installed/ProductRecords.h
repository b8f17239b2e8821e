#pragma once

#include <juce_core/juce_core.h>

namespace varno
{
/** A sound bank of the page's product list, filled in by the sound-bank discovery. A plain value;
    the operation that builds the list owns it. */
struct SoundBankProduct
{
    juce::int64 productId = 0;
    juce::String name;
    juce::StringArray files;        // container file names that make up the sound bank
    juce::String version = "0.0.0"; // the version the page offers
    juce::String installedVersion = "0.0.0";
    juce::Array<juce::File> paths; // the installed container files found
    bool installed = false;
    bool offline = false; // installed in a library folder that is not there now
    juce::File folder;    // the folder holding the installed bank (where it was last seen when offline)
};

/** An application of the page's product list, filled in by the application discovery. */
struct SoftwareProduct
{
    juce::int64 productId = 0;
    juce::String name;
    juce::String version = "0.0.0"; // the version the page offers
    juce::String installedVersion = "0.0.0";
    bool installed = false;
};
} // namespace varno
