/*
 * Static registry calls by full path, forwarded to one `RegistryStore`: the store set for testing
 * if any, else `defaultRegistryStore()`. Value calls split the path with `splitValuePath`, and key
 * calls parse it with `RegistryKey::parse`. A path that does not parse ends the call with false,
 * nothing or the default before any store is touched. The mutex guards only the test-store
 * pointer.
 */
#include "platform/Registry.h"

#include <mutex>

namespace varno::platform
{
namespace
{
// Held only while reading or replacing `storeForTesting`; calls on the store run outside it.
std::mutex storeLock;
std::shared_ptr<RegistryStore> storeForTesting;

// A copy of the shared_ptr is returned, so the store stays alive for the call even if
// `setStoreForTesting` replaces it meanwhile.
std::shared_ptr<RegistryStore> currentStore()
{
    {
        std::lock_guard<std::mutex> lock (storeLock);
        if (storeForTesting != nullptr)
            return storeForTesting;
    }
    return defaultRegistryStore();
}
} // namespace

void Registry::setStoreForTesting (std::shared_ptr<RegistryStore> store)
{
    std::lock_guard<std::mutex> lock (storeLock);
    storeForTesting = std::move (store);
}

std::optional<std::pair<RegistryKey, juce::String>> Registry::splitValuePath (const juce::String& valuePath,
                                                                              RegistryView view)
{
    // Splits at the last backslash: "HKCU\Software\X\" gives key "HKCU\Software\X" and the empty
    // name (the default value). "HKCU\Value" gives the hive itself and "Value", which the store
    // refuses to write.
    const auto separator = valuePath.lastIndexOfChar ('\\');
    if (separator < 0)
        return std::nullopt;
    auto key = RegistryKey::parse (valuePath.substring (0, separator), view);
    if (! key)
        return std::nullopt;
    return std::make_pair (std::move (*key), valuePath.substring (separator + 1));
}

std::optional<RegistryValue> Registry::getTypedValue (const juce::String& valuePath, RegistryView view)
{
    const auto split = splitValuePath (valuePath, view);
    if (! split)
        return std::nullopt;
    return currentStore()->getValue (split->first, split->second);
}

juce::String Registry::getValue (const juce::String& valuePath, const juce::String& defaultValue, RegistryView view)
{
    const auto value = getTypedValue (valuePath, view);
    // A binary value is present, yet it still gives the default here.
    if (! value || value->type != RegistryValue::Type::text)
        return defaultValue;
    return value->text;
}

bool Registry::getBinaryValue (const juce::String& valuePath, juce::MemoryBlock& result, RegistryView view)
{
    // Emptied first, so every false return leaves `result` empty.
    result.reset();
    const auto value = getTypedValue (valuePath, view);
    if (! value)
        return false;
    // For text this is UTF-16 little-endian with a terminating zero unit.
    result = value->rawBytes();
    return true;
}

bool Registry::setValue (const juce::String& valuePath, const juce::String& text, RegistryView view)
{
    const auto split = splitValuePath (valuePath, view);
    // The && keeps the store from being looked up when the path does not parse.
    return split && currentStore()->setValue (split->first, split->second, RegistryValue::fromText (text));
}

bool Registry::setBinaryValue (const juce::String& valuePath, const juce::MemoryBlock& bytes, RegistryView view)
{
    const auto split = splitValuePath (valuePath, view);
    return split && currentStore()->setValue (split->first, split->second, RegistryValue::fromBytes (bytes));
}

bool Registry::valueExists (const juce::String& valuePath, RegistryView view)
{
    // True for a value of either type.
    return getTypedValue (valuePath, view).has_value();
}

bool Registry::deleteValue (const juce::String& valuePath, RegistryView view)
{
    const auto split = splitValuePath (valuePath, view);
    return split && currentStore()->deleteValue (split->first, split->second);
}

bool Registry::keyExists (const juce::String& keyPath, RegistryView view)
{
    const auto key = RegistryKey::parse (keyPath, view);
    return key && currentStore()->keyExists (*key);
}

bool Registry::deleteKey (const juce::String& keyPath, RegistryView view)
{
    const auto key = RegistryKey::parse (keyPath, view);
    return key && currentStore()->deleteKey (*key);
}

std::optional<juce::StringArray> Registry::listSubkeys (const juce::String& keyPath, RegistryView view)
{
    const auto key = RegistryKey::parse (keyPath, view);
    if (! key)
        return std::nullopt;
    return currentStore()->listSubkeys (*key);
}

std::optional<std::vector<std::pair<juce::String, RegistryValue>>> Registry::listValues (const juce::String& keyPath,
                                                                                         RegistryView view)
{
    const auto key = RegistryKey::parse (keyPath, view);
    if (! key)
        return std::nullopt;
    return currentStore()->listValues (*key);
}
} // namespace varno::platform
