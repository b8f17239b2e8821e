#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno::platform
{
/** The name people know the volume holding `path` by: the filesystem's label when it has one
    (as listed under /dev/disk/by-label), else the mount point, for example "/" or "/media/banks".
    A path that does not exist yet is looked up through its nearest existing parent. Any thread.
    Windows form: the label GetVolumeInformationW gives for the volume's root, empty when the volume
    has none. */
juce::String volumeLabel (const juce::File& path);

/** The mount point of the volume holding `path` (its nearest existing parent when it does not
    exist); "/" when nothing better is known. Windows form: the volume's root as GetVolumePathNameW
    gives it ("C:\", or the folder a volume is mounted on). */
juce::File mountPointOf (const juce::File& path);

/** The identity of the volume holding `path`, which must exist (links followed): its device
    number, or on Windows its volume serial number. Empty when the path cannot be looked at. Two
    paths lie on one volume when their identities are equal. Any thread. */
std::optional<juce::uint64> volumeIdOf (const juce::File& path);
} // namespace varno::platform
