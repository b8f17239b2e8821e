#pragma once

#include "platform/RegistryStore.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace varno::installed
{
/** One of the registry keys under which installed applications have their Uninstall entries. */
struct UninstallKeyPath
{
    const char* path;            // below HKEY_LOCAL_MACHINE
    platform::RegistryView view; // the 32-bit view for the WOW6432Node path, else the 64-bit one
};

/** The two Uninstall key paths in the order they are searched: the 32-bit view's first. */
extern const UninstallKeyPath uninstallKeyPaths[2];

/** Entry names this long or longer end an enumeration, as they do not fit the 260-character name
    buffer of the system's enumeration. */
constexpr int maxEntryNameLength = 259;

/** The entry names under one Uninstall key path, in enumeration order (case-insensitive name
    order), cut at the first name of `maxEntryNameLength` + 1 characters or more. Nothing when the
    key does not exist. */
std::optional<juce::StringArray> enumerateUninstallEntries (const UninstallKeyPath& keyPath);

/** A value of an entry ("Publisher", "DisplayVersion", "UninstallString") read in the key path's
    view; the empty text when it is missing. */
juce::String readUninstallValue (const UninstallKeyPath& keyPath, const juce::String& entry,
                                 const juce::String& valueName);

/** True when the entry's name, upper-cased and without spaces, begins with the product's name
    treated the same way. */
bool entryNameMatches (const juce::String& entryName, const juce::String& productName);

/** True when the entry names the product (`entryNameMatches`) and its "Publisher", upper-cased, is
    exactly "VARNO". */
bool isMakersEntry (const UninstallKeyPath& keyPath, const juce::String& entryName, const juce::String& productName);
} // namespace varno::installed
