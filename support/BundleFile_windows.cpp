/*
 * Writes the support bundle on Windows through the platform's atomic replace. There are no user or
 * group ids to give archive entries, so both are 0.
 */
#include "support/BundleFile.h"

#include "platform/AtomicFile.h"
#include "platform/WideText_windows.h"

namespace varno::support
{
juce::String writeBundleFile (const juce::File& destination, const juce::MemoryBlock& bytes)
{
    const auto name = destination.getFileName();
    if (platform::replaceFileAtomically (destination, static_cast<const char*> (bytes.getData()), bytes.getSize(),
                                         [&name] (int random) { return "." + name + "." + juce::String (random); }))
        return {};
    // When the system gives no message, the bare code is returned, for example "error 5".
    const auto error = GetLastError();
    const auto reason = platform::systemMessage (error).trim();
    return reason.isNotEmpty() ? reason : "error " + juce::String (static_cast<juce::int64> (error));
}

juce::int64 bundleUserId()
{
    return 0;
}

juce::int64 bundleGroupId()
{
    return 0;
}
} // namespace varno::support
