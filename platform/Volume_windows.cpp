#include "platform/Volume.h"
#include "platform/WideText_windows.h"

#include <string>
#include <windows.h>

namespace varno::platform
{
namespace
{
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
} // namespace varno::platform
