#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace varno::platform
{
/** The top-level hives of the registry model. */
enum class RegistryHive
{
    classesRoot,   // HKEY_CLASSES_ROOT
    currentUser,   // HKEY_CURRENT_USER
    localMachine,  // HKEY_LOCAL_MACHINE
    users,         // HKEY_USERS
    currentConfig, // HKEY_CURRENT_CONFIG
};

/** Which of the two registry views a key is read or written in. `defaultView` is the view of a
    64-bit program, that is the 64-bit view. */
enum class RegistryView
{
    defaultView,
    view32,
    view64,
};

/** A key: hive, view and the names of the keys below the hive (empty for the hive itself).
    Key names compare without regard to letter case. */
struct RegistryKey
{
    RegistryHive hive = RegistryHive::currentUser;
    RegistryView view = RegistryView::defaultView;
    juce::StringArray path;

    /** The key as text, for example "HKEY_LOCAL_MACHINE\SOFTWARE\Varno". */
    juce::String toString() const;

    /** Parses "HIVE\Key\Sub" (the hive by its full name or its short form HKLM, HKCU, HKCR, HKU,
        HKCC, any letter case); one trailing backslash is allowed. Returns nothing for an unknown
        hive or an empty key name (two backslashes in a row). */
    static std::optional<RegistryKey> parse (const juce::String& keyPath,
                                             RegistryView view = RegistryView::defaultView);
};

/** A named value: text, or bytes. */
struct RegistryValue
{
    enum class Type
    {
        text,
        binary,
    };

    Type type = Type::text;
    juce::String text;       // when type is text
    juce::MemoryBlock bytes; // when type is binary

    static RegistryValue fromText (const juce::String& text);
    static RegistryValue fromBytes (const juce::MemoryBlock& bytes);

    /** The value's bytes as a raw read returns them whatever the type: binary data as stored, text
        as UTF-16 little-endian units followed by a terminating zero unit. */
    juce::MemoryBlock rawBytes() const;

    bool operator== (const RegistryValue& other) const;
    bool operator!= (const RegistryValue& other) const { return ! (*this == other); }
};

/** Names of the hives and views, as used in key paths and file names. */
juce::String hiveName (RegistryHive hive);
std::optional<RegistryHive> hiveFromName (const juce::String& name);

/** The registry model: hives of keys, each key holding named values (the empty name is the key's
    default value) and subkeys. Names of keys and values compare without regard to letter case and
    keep the case they were created with.

    Implementations are safe to use from any thread and from several processes at once. Operations
    never throw: a failure (no such key, a store that cannot be written) gives false or nothing. */
class RegistryStore
{
public:
    virtual ~RegistryStore() = default;

    /** The value `name` of `key`, or nothing when the key or the value does not exist. */
    virtual std::optional<RegistryValue> getValue (const RegistryKey& key, const juce::String& name) = 0;

    /** Writes the value, creating the key and its missing parents. False when the store cannot be
        written or the key is a hive itself. */
    virtual bool setValue (const RegistryKey& key, const juce::String& name, const RegistryValue& value) = 0;

    /** Removes one value. False when it did not exist or the store cannot be written. */
    virtual bool deleteValue (const RegistryKey& key, const juce::String& name) = 0;

    /** Removes a key with all its values and subkeys. False when it did not exist, when it is a
        hive itself, or when the store cannot be written. */
    virtual bool deleteKey (const RegistryKey& key) = 0;

    /** True when the key exists (a hive always exists). */
    virtual bool keyExists (const RegistryKey& key) = 0;

    /** The names of the key's direct subkeys in case-insensitive name order, or nothing when the
        key does not exist. */
    virtual std::optional<juce::StringArray> listSubkeys (const RegistryKey& key) = 0;

    /** The key's values in case-insensitive name order, or nothing when the key does not exist. */
    virtual std::optional<std::vector<std::pair<juce::String, RegistryValue>>> listValues (const RegistryKey& key) = 0;
};
} // namespace varno::platform
