#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace varno::testing
{
/** A tmpfs of `sizeOption` (a mount option such as "8m") mounted on a folder, which it creates,
    for the life of the object: unmounted (detached, so a file still open does not keep it) when
    the object goes, also when the test fails. Needs root: `skipReason` tells why nothing was
    mounted, for GTEST_SKIP. Not on Windows. */
class TmpfsMount
{
public:
    TmpfsMount (const juce::File& mountPoint, const std::string& sizeOption);
    ~TmpfsMount();
    TmpfsMount (const TmpfsMount&) = delete;
    TmpfsMount& operator= (const TmpfsMount&) = delete;

    bool isMounted() const { return mounted; }
    const std::string& skipReason() const { return reason; }
    const juce::File& folder() const { return mountPoint; }

private:
    juce::File mountPoint;
    bool mounted = false;
    std::string reason;
};
} // namespace varno::testing
