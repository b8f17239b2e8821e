#pragma once

#include <juce_core/juce_core.h>

namespace varno::installed
{
/** True when `file` exists as a file, can be opened and begins with the 4 bytes "ZYB2" (a container
    of the current format). Never throws; any thread. */
bool isZybVersion2 (const juce::File& file);

/** True when `file` exists as a file, can be opened and begins with the 5 bytes "VrnFS" (a container
    of the older format, which is only recognised). Never throws; any thread. */
bool isZybVersion1 (const juce::File& file);

/** Reads the content version from the manifest entry ".__manifest__." at the root of `container`,
    opened read-only: a sequence of chunks (a 32-bit little-endian length, then that many bytes)
    whose first chunk is UTF-8 XML with the version in Main/ContentVersion.

    Returns false when the container does not open, has no manifest file, its stream cannot be made,
    a chunk is cut short or there is no chunk; `version` is then unchanged. Returns true once the
    chunks were read, and sets `version` only when the XML holds Main/ContentVersion. Never writes
    to the container. Errors the container library throws reach the caller. Any thread. */
bool readManifestVersion (const juce::File& container, juce::String& version);

/** The chunk reading of `readManifestVersion` over an opened manifest stream. */
bool readManifestChunks (juce::InputStream& manifest, juce::String& version);
} // namespace varno::installed
