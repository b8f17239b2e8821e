#pragma once

#include "platform/RegistryStore.h"

#include <memory>

namespace varno::platform
{
/** Registry access by full path, in the form the rest of the application uses:

    - a value path is a key path followed by the value's name:
      "HKEY_LOCAL_MACHINE\SOFTWARE\Varno\Publisher"; a trailing backslash names the key's default
      value ("HKEY_CLASSES_ROOT\varnotavik\DefaultIcon\");
    - a key path names a key: "HKEY_CURRENT_USER\SOFTWARE\net.varno\Kelvra" (one trailing backslash
      allowed).

    Every call goes to the user's store (`defaultRegistryStore`), unless `setStoreForTesting` put
    another in place. Like every shell operation of the application, these never throw: a path that
    does not parse, a missing key or value, or a store that cannot be written give the default,
    false or an empty list. Safe from any thread. */
struct Registry
{
    /** The value as text; `defaultValue` when it is missing or holds bytes. */
    static juce::String getValue (const juce::String& valuePath, const juce::String& defaultValue = {},
                                  RegistryView view = RegistryView::defaultView);

    /** The value's raw bytes whatever its type (text as UTF-16 little-endian with a terminating
        zero unit). False, with `result` emptied, when the value is missing. */
    static bool getBinaryValue (const juce::String& valuePath, juce::MemoryBlock& result,
                                RegistryView view = RegistryView::defaultView);

    /** The value with its type, or nothing when it is missing. */
    static std::optional<RegistryValue> getTypedValue (const juce::String& valuePath,
                                                       RegistryView view = RegistryView::defaultView);

    static bool setValue (const juce::String& valuePath, const juce::String& text,
                          RegistryView view = RegistryView::defaultView);
    static bool setBinaryValue (const juce::String& valuePath, const juce::MemoryBlock& bytes,
                                RegistryView view = RegistryView::defaultView);

    static bool valueExists (const juce::String& valuePath, RegistryView view = RegistryView::defaultView);
    static bool deleteValue (const juce::String& valuePath, RegistryView view = RegistryView::defaultView);

    static bool keyExists (const juce::String& keyPath, RegistryView view = RegistryView::defaultView);

    /** Deletes the key with all its values and subkeys. False when it did not exist or could not be
        deleted. */
    static bool deleteKey (const juce::String& keyPath, RegistryView view = RegistryView::defaultView);

    /** The key's subkey names in case-insensitive order; nothing when the key does not exist. */
    static std::optional<juce::StringArray> listSubkeys (const juce::String& keyPath,
                                                         RegistryView view = RegistryView::defaultView);

    /** The key's values (the empty name is its default value) in case-insensitive name order;
        nothing when the key does not exist. */
    static std::optional<std::vector<std::pair<juce::String, RegistryValue>>>
    listValues (const juce::String& keyPath, RegistryView view = RegistryView::defaultView);

    /** Splits a value path into its key and value name; nothing when the key part does not parse. */
    static std::optional<std::pair<RegistryKey, juce::String>> splitValuePath (const juce::String& valuePath,
                                                                               RegistryView view);

    /** Replaces the store every call uses (nullptr restores the user's store). For tests only; not
        to be called while other threads use the registry. */
    static void setStoreForTesting (std::shared_ptr<RegistryStore> store);
};

/** The user's store. On Linux a `FileRegistryStore` over `FileRegistryStore::defaultFolder()`,
    which is looked up at each call so that it follows XDG_CONFIG_HOME; on Windows the system's own
    registry (`Win32RegistryStore`). */
std::shared_ptr<RegistryStore> defaultRegistryStore();
} // namespace varno::platform
