/*
 * Implements the registry store on the Win32 API. Each method turns a RegistryKey into a
 * predefined hive handle, a backslash-joined path and a WOW64 flag, then opens its own handle
 * through the scoped OpenKey, which closes it on every return path. Reads go through queryValue,
 * which retries when a value grows between its size query and its read, and then through valueOf,
 * which picks text or bytes by registry type. Both listings gather names first, sort them ignoring
 * case, and only then return or read them.
 */
#include "platform/Win32RegistryStore.h"
#include "platform/WideText_windows.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace varno::platform
{
namespace
{
// Maps each hive to its predefined root handle; a value outside the listed cases falls back to the
// current user's hive.
HKEY hiveHandle (RegistryHive hive)
{
    switch (hive)
    {
        case RegistryHive::classesRoot: return HKEY_CLASSES_ROOT;
        case RegistryHive::currentUser: return HKEY_CURRENT_USER;
        case RegistryHive::localMachine: return HKEY_LOCAL_MACHINE;
        case RegistryHive::users: return HKEY_USERS;
        case RegistryHive::currentConfig: return HKEY_CURRENT_CONFIG;
    }
    return HKEY_CURRENT_USER;
}

// The result is OR-ed into every access mask; defaultView adds 0, so the system's own view
// applies.
REGSAM viewFlag (RegistryView view)
{
    switch (view)
    {
        case RegistryView::view32: return KEY_WOW64_32KEY;
        case RegistryView::view64: return KEY_WOW64_64KEY;
        case RegistryView::defaultView: break;
    }
    return 0;
}

// {"Software", "App"} becomes Software\App; an empty path gives an empty string, which opens the
// hive root itself.
juce::String pathBelowHive (const juce::StringArray& path)
{
    return path.joinIntoString ("\\");
}

/** An open key, closed when it goes. */
class OpenKey
{
public:
    OpenKey() = default;
    ~OpenKey()
    {
        // The handle starts null, so an object whose open or create never succeeded closes
        // nothing.
        if (handle != nullptr)
            RegCloseKey (handle);
    }
    // Copying is deleted so that no two objects close the same handle.
    OpenKey (const OpenKey&) = delete;
    OpenKey& operator= (const OpenKey&) = delete;

    /** Opens `path` below the key's hive in the key's view; false when it does not exist or
        cannot be opened with `access`. */
    bool open (const RegistryKey& key, const juce::StringArray& path, REGSAM access)
    {
        return RegOpenKeyExW (hiveHandle (key.hive), wide (pathBelowHive (path)).c_str(), 0,
                              access | viewFlag (key.view), &handle)
               == ERROR_SUCCESS;
    }

    bool open (const RegistryKey& key, REGSAM access) { return open (key, key.path, access); }

    /** Opens the key, creating it and its missing parents. */
    bool create (const RegistryKey& key, REGSAM access)
    {
        return RegCreateKeyExW (hiveHandle (key.hive), wide (pathBelowHive (key.path)).c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, access | viewFlag (key.view), nullptr, &handle, nullptr)
               == ERROR_SUCCESS;
    }

    HKEY get() const { return handle; }

private:
    HKEY handle = nullptr;
};

// Reads the bytes as UTF-16 units and stops at the first zero unit or at the end: eight bytes
// holding "abc" and a zero unit give "abc". An odd trailing byte is dropped by the integer
// division.
juce::String textOf (const std::vector<BYTE>& data)
{
    const auto units = data.size() / sizeof (WCHAR);
    const auto* text = reinterpret_cast<const WCHAR*> (data.data());
    size_t length = 0;
    while (length < units && text[length] != 0)
        ++length;
    return juce::String (text, length);
}

RegistryValue valueOf (DWORD type, const std::vector<BYTE>& data)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return RegistryValue::fromText (textOf (data));
    return RegistryValue::fromBytes (juce::MemoryBlock (data.data(), data.size()));
}

/** The value's type and bytes; false when it does not exist. The value may grow between the size
    query and the read: the read is repeated with the new size. */
bool queryValue (HKEY key, const juce::String& name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    for (;;)
    {
        // Each pass asks for the current size first, so a value that grew since the last pass gets
        // a buffer of its new size.
        auto result = RegQueryValueExW (key, wide (name).c_str(), nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS)
            return false;
        data.assign (size, 0);
        result = RegQueryValueExW (key, wide (name).c_str(), nullptr, &type, data.data(), &size);
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS)
            return false;
        // The read sets size to the bytes actually written, which is fewer than the buffer if the
        // value shrank.
        data.resize (size);
        return true;
    }
}

void sortIgnoringCase (juce::StringArray& names)
{
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });
}
} // namespace

std::optional<RegistryValue> Win32RegistryStore::getValue (const RegistryKey& key, const juce::String& name)
{
    OpenKey open;
    if (! open.open (key, KEY_QUERY_VALUE))
        return std::nullopt;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (! queryValue (open.get(), name, type, data))
        return std::nullopt;
    return valueOf (type, data);
}

bool Win32RegistryStore::setValue (const RegistryKey& key, const juce::String& name, const RegistryValue& value)
{
    // An empty path would target the hive root, so the write is refused.
    if (key.path.isEmpty())
        return false;
    OpenKey open;
    // create makes any missing keys, so a value can be set under a new path without creating the
    // key first.
    if (! open.create (key, KEY_SET_VALUE))
        return false;

    if (value.type == RegistryValue::Type::text)
    {
        const auto bytes = value.rawBytes(); // UTF-16 with its terminating zero unit
        return RegSetValueExW (open.get(), wide (name).c_str(), 0, REG_SZ, static_cast<const BYTE*> (bytes.getData()),
                               (DWORD) bytes.getSize())
               == ERROR_SUCCESS;
    }
    // Every non-text value is stored as REG_BINARY, so a REG_DWORD read as bytes and written back
    // becomes REG_BINARY.
    return RegSetValueExW (open.get(), wide (name).c_str(), 0, REG_BINARY,
                           static_cast<const BYTE*> (value.bytes.getData()), (DWORD) value.bytes.getSize())
           == ERROR_SUCCESS;
}

bool Win32RegistryStore::deleteValue (const RegistryKey& key, const juce::String& name)
{
    OpenKey open;
    return open.open (key, KEY_SET_VALUE) && RegDeleteValueW (open.get(), wide (name).c_str()) == ERROR_SUCCESS;
}

bool Win32RegistryStore::deleteKey (const RegistryKey& key)
{
    if (key.path.isEmpty())
        return false;

    // The parent is opened in the key's view, so that the subtree below it is the view's own.
    auto parentPath = key.path;
    // For Software\App\Cache, the parent Software\App is opened and the subtree named Cache is
    // removed from it.
    const auto name = parentPath[parentPath.size() - 1];
    parentPath.remove (parentPath.size() - 1);

    OpenKey parent;
    // The parent gets the rights RegDeleteTreeW needs to enumerate and delete everything below the
    // named subkey.
    if (! parent.open (key, parentPath, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | DELETE))
        return false;
    return RegDeleteTreeW (parent.get(), wide (name).c_str()) == ERROR_SUCCESS;
}

bool Win32RegistryStore::keyExists (const RegistryKey& key)
{
    // The hive root is taken to exist, so an empty path answers true without opening anything.
    if (key.path.isEmpty())
        return true;
    OpenKey open;
    return open.open (key, KEY_QUERY_VALUE);
}

std::optional<juce::StringArray> Win32RegistryStore::listSubkeys (const RegistryKey& key)
{
    OpenKey open;
    if (! open.open (key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE))
        return std::nullopt;

    juce::StringArray names;
    WCHAR name[256]; // a key name has at most 255 characters
    for (DWORD index = 0;; ++index)
    {
        // The length is reset on each pass because RegEnumKeyExW overwrites it with the length of
        // the name it returns.
        DWORD length = (DWORD) std::size (name);
        // Any result other than success ends the walk, including the result that marks the end of
        // the list.
        if (RegEnumKeyExW (open.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.add (juce::String (name, (size_t) length));
    }
    // Sorting gives callers a fixed case-insensitive order, whatever order the enumeration
    // returned.
    sortIgnoringCase (names);
    return names;
}

std::optional<std::vector<std::pair<juce::String, RegistryValue>>>
Win32RegistryStore::listValues (const RegistryKey& key)
{
    OpenKey open;
    if (! open.open (key, KEY_QUERY_VALUE))
        return std::nullopt;

    juce::StringArray names;
    std::vector<WCHAR> name (16384); // a value name has at most 16383 characters
    for (DWORD index = 0;; ++index)
    {
        DWORD length = (DWORD) name.size();
        if (RegEnumValueW (open.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        names.add (juce::String (name.data(), (size_t) length));
    }
    // All names are gathered before any value is read, so the values come back in the sorted name
    // order.
    sortIgnoringCase (names);

    std::vector<std::pair<juce::String, RegistryValue>> values;
    for (const auto& valueName : names)
    {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (queryValue (open.get(), valueName, type, data)) // a value removed meanwhile is left out
            values.emplace_back (valueName, valueOf (type, data));
    }
    return values;
}
} // namespace varno::platform
