#pragma once

#include <juce_core/juce_core.h>

namespace varno::fs2
{
/** A container patch file: the changes that turn one container state into another.

    OFFSET SIZE DESCRIPTION
         0    4 magic, the ASCII bytes "2DYZ" (int32 0x5A594432)
         4    . commands, one after another to the end of the file

    Every command starts with its int32 value, then its fields; integers are little-endian, texts
    UTF-8 followed by one NUL byte, container paths start with "/" (for example /Samples/kick.wav):

    COMMAND  VALUE       BYTES   FIELDS
    add      0x61646420  " dda"  byte 1 directory / 0 file; text path; file only: int64 n, n bytes
    remove   0x72656D76  "vmer"  text path
    replace  0x7265706C  "lper"  text path; int64 n; n bytes

    A file written by FileSystem::createPatch lists removals and replacements first, additions after
    (a folder before its content). Files added by a patch are stored plain. */
namespace Patch
{
constexpr juce::int32 magic = 0x5A594432;
constexpr juce::int32 add = 0x61646420;
constexpr juce::int32 remove = 0x72656D76;
constexpr juce::int32 replace = 0x7265706C;
constexpr int magicSize = 4;
constexpr int commandSize = 4;
constexpr int lengthSize = 8;
static_assert (magicSize == sizeof (magic) && commandSize == sizeof (add) && lengthSize == sizeof (juce::int64));
} // namespace Patch

/** One change being collected for a patch: the command, the container path and the disk source (a
    file or folder; none for remove). */
struct PatchOp
{
    juce::int32 command = 0;
    juce::String path;
    juce::File source;
};

/** What applying a patch achieved: how many commands were read and a line for each command that
    could not be applied (the rest of the patch is applied regardless); when the patch as a whole
    failed, why. */
struct PatchReport
{
    enum class Failure
    {
        none,
        damagedContainer, // the container's checksum does not match its content: nothing applied
        notAPatch,        // the file cannot be read or does not start with the magic: nothing applied
        damagedPatch      // the patch ends in the middle of a command: the commands before it applied
    };

    int commands = 0;
    juce::StringArray problems;
    Failure failure = Failure::none;

    /** A sentence for `failure` (empty for none). */
    juce::String describeFailure() const;
};
} // namespace varno::fs2
