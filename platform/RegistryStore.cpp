/*
 * Converts hive names both ways and implements the `RegistryKey` and `RegistryValue` helpers.
 * `toString` writes full hive names, while `parse` accepts full or short names in any letter case.
 * `rawBytes` gives the byte form that `Registry::getBinaryValue` returns for either type.
 */
#include "platform/RegistryStore.h"

namespace varno::platform
{
namespace
{
struct HiveNames
{
    RegistryHive hive;
    const char* name;
    const char* shortName;
};

// The one table both lookups use: `hiveName` returns the full name, and `hiveFromName` matches
// either column, ignoring case.
constexpr HiveNames hiveNames[] = {
    { RegistryHive::classesRoot, "HKEY_CLASSES_ROOT", "HKCR" },
    { RegistryHive::currentUser, "HKEY_CURRENT_USER", "HKCU" },
    { RegistryHive::localMachine, "HKEY_LOCAL_MACHINE", "HKLM" },
    { RegistryHive::users, "HKEY_USERS", "HKU" },
    { RegistryHive::currentConfig, "HKEY_CURRENT_CONFIG", "HKCC" },
};
} // namespace

juce::String hiveName (RegistryHive hive)
{
    for (const auto& entry : hiveNames)
        if (entry.hive == hive)
            return entry.name;
    return {};
}

std::optional<RegistryHive> hiveFromName (const juce::String& name)
{
    for (const auto& entry : hiveNames)
        if (name.equalsIgnoreCase (entry.name) || name.equalsIgnoreCase (entry.shortName))
            return entry.hive;
    return std::nullopt;
}

juce::String RegistryKey::toString() const
{
    auto text = hiveName (hive);
    for (const auto& name : path)
        text << "\\" << name;
    return text;
}

std::optional<RegistryKey> RegistryKey::parse (const juce::String& keyPath, RegistryView view)
{
    auto text = keyPath;
    // Only one trailing backslash is dropped: with "HKCU\A\\" the last part is still empty, and
    // the parse fails below.
    if (text.endsWithChar ('\\'))
        text = text.dropLastCharacters (1);

    juce::StringArray parts;
    parts.addTokens (text, "\\", {});
    if (parts.isEmpty())
        return std::nullopt;

    const auto hive = hiveFromName (parts[0]);
    if (! hive)
        return std::nullopt;
    // With only the hive given, `path` is empty and the key is the hive itself.
    parts.remove (0);
    for (const auto& part : parts)
        if (part.isEmpty())
            return std::nullopt;

    return RegistryKey{ *hive, view, parts };
}

RegistryValue RegistryValue::fromText (const juce::String& text)
{
    RegistryValue value;
    value.type = Type::text;
    value.text = text;
    return value;
}

RegistryValue RegistryValue::fromBytes (const juce::MemoryBlock& bytes)
{
    RegistryValue value;
    value.type = Type::binary;
    value.bytes = bytes;
    return value;
}

juce::MemoryBlock RegistryValue::rawBytes() const
{
    if (type == Type::binary)
        return bytes;

    juce::MemoryBlock result;
    const auto units = text.toUTF16();
    // Writes each unit low byte first and stops after writing the zero unit: "ab" gives 61 00 62
    // 00 00 00, and empty text gives two zero bytes.
    for (auto p = units;; ++p)
    {
        const auto unit = (uint16_t) *p.getAddress();
        const uint8_t pair[2] = { (uint8_t) (unit & 0xff), (uint8_t) (unit >> 8) };
        result.append (pair, 2);
        if (unit == 0)
            break;
    }
    return result;
}

bool RegistryValue::operator== (const RegistryValue& other) const
{
    if (type != other.type)
        return false;
    // Only the field the type uses is compared; the other is ignored.
    return type == Type::text ? text == other.text : bytes == other.bytes;
}
} // namespace varno::platform
