/*
 * Finds the mount point that holds a path by walking up its folders while stat reports the same
 * device. The mounted source comes from /proc/self/mountinfo, and a label from the links in
 * /dev/disk/by-label, with the mount point's path as fallback. A path that does not exist yet is
 * judged by its nearest existing ancestor. volumeIdOf gives the raw device number, which is equal
 * for two paths on one file system.
 */
#include "platform/Volume.h"

#include <sys/stat.h>

namespace varno::platform
{
namespace
{
juce::File nearestExisting (juce::File path)
{
    // The loop stops at the root, whose parent is itself.
    while (! path.exists() && path.getParentDirectory() != path)
        path = path.getParentDirectory();
    return path;
}

bool deviceOf (const juce::File& path, dev_t& device)
{
    struct stat info
    {};
    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    device = info.st_dev;
    return true;
}

/** Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo and /dev/disk/by-label. */
juce::String unescapeOctal (const juce::String& text)
{
    std::string out;
    const auto raw = text.toStdString();
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const auto isOctal = [&] (size_t k) { return k < raw.size() && raw[k] >= '0' && raw[k] <= '7'; };
        if (raw[i] == '\\' && isOctal (i + 1) && isOctal (i + 2) && isOctal (i + 3))
        {
            // Example: "\040" gives 32, a space. i += 3, plus the loop's own increment, skips all
            // four characters.
            out += (char) std::stoi (raw.substr (i + 1, 3), nullptr, 8);
            i += 3;
        }
        else if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x' && std::isxdigit ((unsigned char) raw[i + 2])
                 && std::isxdigit ((unsigned char) raw[i + 3]))
        {
            // The names in /dev/disk/by-label use \x escapes instead, such as \x20 for a space.
            out += (char) std::stoi (raw.substr (i + 2, 2), nullptr, 16);
            i += 3;
        }
        else
        {
            out += raw[i];
        }
    }
    // The bytes are decoded as UTF-8 only at the end, so several escaped bytes form one character.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

/** The device (source) mounted at `mountPoint`, from /proc/self/mountinfo. */
juce::String mountSource (const juce::File& mountPoint)
{
    juce::StringArray lines;
    juce::File ("/proc/self/mountinfo").readLines (lines);
    juce::String source;
    for (const auto& line : lines)
    {
        // id parent major:minor root mount-point options ... - fstype source super-options
        juce::StringArray fields;
        // Splitting on spaces works because mountinfo writes any space inside a path as \040.
        fields.addTokens (line, " ", {});
        // The optional fields vary in number, so the source is found after the "-" separator: dash
        // + 1 is the file system type and dash + 2 is the source.
        const auto dash = fields.indexOf ("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        // Field 4 is the mount point, compared after undoing its escapes.
        if (unescapeOctal (fields[4]) == mountPoint.getFullPathName())
            source = fields[dash + 2]; // the last mount on a point is the one that counts
    }
    return source;
}
} // namespace

juce::File mountPointOf (const juce::File& path)
{
    auto current = nearestExisting (path);
    dev_t device{};
    if (! deviceOf (current, device))
        return juce::File ("/");

    while (current.getParentDirectory() != current)
    {
        dev_t parentDevice{};
        // The walk ends below the first parent on another device; for example, a file on a disk
        // mounted at /media/usb gives /media/usb. A parent that stat cannot read also ends the
        // walk.
        if (! deviceOf (current.getParentDirectory(), parentDevice) || parentDevice != device)
            return current;
        current = current.getParentDirectory();
    }
    return current;
}

juce::String volumeLabel (const juce::File& path)
{
    const auto mountPoint = mountPointOf (path);
    const auto source = mountSource (mountPoint);

    if (source.startsWith ("/dev/"))
    {
        // Both the source and each label link are resolved to their targets, so the two are
        // compared as the same device file.
        const juce::File device = juce::File (source).getLinkedTarget();
        for (const auto& link : juce::File ("/dev/disk/by-label").findChildFiles (juce::File::findFiles, false))
            if (link.getLinkedTarget() == device)
                return unescapeOctal (link.getFileName());
    }
    // Used when the source is not under /dev or no label points to it.
    return mountPoint.getFullPathName();
}

std::optional<juce::uint64> volumeIdOf (const juce::File& path)
{
    struct stat info
    {};
    // Unlike mountPointOf, this does not walk up, so a missing path gives no id.
    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return (juce::uint64) info.st_dev;
}
} // namespace varno::platform
