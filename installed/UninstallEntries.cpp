/*
 * Reads the Uninstall keys below HKEY_LOCAL_MACHINE in a chosen registry view. It lists entry
 * names, reads one value of an entry, and matches an entry to a product by name prefix and
 * publisher.
 */
#include "installed/UninstallEntries.h"

#include "platform/Registry.h"

namespace varno::installed
{
using platform::Registry;
using platform::RegistryView;

const UninstallKeyPath uninstallKeyPaths[2] = {
    { "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", RegistryView::view32 },
    { "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", RegistryView::view64 },
};

namespace
{
juce::String fullKeyPath (const UninstallKeyPath& keyPath)
{
    return juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path;
}

// Upper-cases and drops spaces, so "My App 2" becomes "MYAPP2" and matches however the spaces
// fall.
juce::String normalised (const juce::String& name)
{
    return name.toUpperCase().removeCharacters (" ");
}
} // namespace

std::optional<juce::StringArray> enumerateUninstallEntries (const UninstallKeyPath& keyPath)
{
    auto entries = Registry::listSubkeys (fullKeyPath (keyPath), keyPath.view);
    if (! entries)
        return std::nullopt;
    for (int i = 0; i < entries->size(); ++i)
        if ((*entries)[i].length() > maxEntryNameLength)
        {
            // Drops the overlong name and every name after it; names of lengths 10, 300 and 12
            // leave only the first.
            entries->removeRange (i, entries->size() - i);
            break;
        }
    return entries;
}

juce::String readUninstallValue (const UninstallKeyPath& keyPath, const juce::String& entry,
                                 const juce::String& valueName)
{
    return Registry::getValue (fullKeyPath (keyPath) + "\\" + entry + "\\" + valueName, {}, keyPath.view);
}

bool entryNameMatches (const juce::String& entryName, const juce::String& productName)
{
    return normalised (entryName).startsWith (normalised (productName));
}

bool isMakersEntry (const UninstallKeyPath& keyPath, const juce::String& entryName, const juce::String& productName)
{
    // The Publisher value is read only when the name matches, which spares a registry read for
    // every other entry.
    return entryNameMatches (entryName, productName)
           && readUninstallValue (keyPath, entryName, "Publisher").toUpperCase() == "VARNO";
}
} // namespace varno::installed
