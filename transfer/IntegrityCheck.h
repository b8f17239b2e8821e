#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace varno::transfer
{
/** Checks a sound-bank container against the digest in its own header.

    The head of a container, as far as this check reads it:

        OFFSET SIZE DESCRIPTION
             0    4 magic, the bytes "ZYB2"
             4    4 int32 format version (2 or 3); not looked at
             8   16 MD5 digest of every byte from offset 24 to the end of the file
            24    - body covered by the digest

    Reads the body once, writing progress and speed at every read. Returns true when the digest of
    the body equals the stored one, and also whenever `stopRequested` is set when the check ends (the
    caller tells a stopped check from a passed one by the flag). Returns false for a missing or
    unreadable file, a file that does not begin with "ZYB2" (older containers included), a head
    shorter than 24 bytes and a digest that differs. Never throws for a bad file. Runs on the
    calling thread; the flag may be set from any thread. */
bool checkContainerIntegrity (const juce::File& containerFile,
                              std::atomic<bool>& stopRequested,
                              std::atomic<double>& progress,
                              std::atomic<double>& speed);

namespace containerHead
{
constexpr int magicOffset = 0;
constexpr int magicSize = 4;
constexpr int versionOffset = 4;
constexpr int digestOffset = 8;
constexpr int digestSize = 16;
constexpr int bodyOffset = 24;
static_assert (versionOffset == magicOffset + magicSize);
static_assert (digestOffset == versionOffset + 4);
static_assert (bodyOffset == digestOffset + digestSize);
constexpr char magic[magicSize] = { 'Z', 'Y', 'B', '2' };
} // namespace containerHead
} // namespace varno::transfer
