/*
 * Windows forms of the volume lookups. mountPointOf and volumeLabel accept paths that do not
 * exist: they walk up to the nearest existing parent before asking GetVolumePathNameW, and
 * volumeLabel builds on mountPointOf's answer. volumeIdOf needs the path itself, which it opens to
 * read the volume serial number.
 */
#include "platform/Volume.h"
#include "platform/WideText_windows.h"

#include <string>
#include <windows.h>

namespace varno::platform
{
namespace
{
// Climbs one parent at a time until GetFileAttributesW finds the path, stopping at the root, whose
// parent is itself, so a path on an absent drive comes back as that drive's root.
juce::File nearestExisting (juce::File path)
{
    while (GetFileAttributesW (wide (path.getFullPathName()).c_str()) == INVALID_FILE_ATTRIBUTES
           && path.getParentDirectory() != path)
        path = path.getParentDirectory();
    return path;
}
} // namespace

juce::File mountPointOf (const juce::File& path)
{
    WCHAR root[MAX_PATH + 1] = {};
    if (! GetVolumePathNameW (wide (nearestExisting (path).getFullPathName()).c_str(), root, MAX_PATH + 1))
        return juce::File (path.getFullPathName().substring (0, 3)); // "C:\"
    return juce::File (juce::String (root));
}

juce::String volumeLabel (const juce::File& path)
{
    // GetVolumeInformationW takes the root with its trailing backslash.
    auto root = mountPointOf (path).getFullPathName();
    if (! root.endsWithChar ('\\'))
        root << '\\';
    WCHAR label[MAX_PATH + 1] = {};
    if (! GetVolumeInformationW (wide (root).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return {};
    return juce::String (label);
}

std::optional<juce::uint64> volumeIdOf (const juce::File& path)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open folders as well as files; only attribute
    // access is asked for, with every sharing mode, so files others hold open can still be looked
    // at.
    const HANDLE file = CreateFileW (wide (path.getFullPathName()).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle (file, &info);
    CloseHandle (file);
    if (! read)
        return std::nullopt;
    // Only the 32-bit serial number is used, widened to 64 bits.
    return (juce::uint64) info.dwVolumeSerialNumber;
}
} // namespace varno::platform
