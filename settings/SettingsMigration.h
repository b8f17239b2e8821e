#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace varno
{
/** Where the previous version kept its settings and how its "SESSION" blob is enciphered. */
struct LegacySettingsOptions
{
    /** The Blowfish key, used as its ASCII characters (not as hexadecimal). */
    juce::String key = "3ac07e24d9b61f58e0c42a97b5d3e816";

    /** The previous version's settings file; empty means
        <application data>/VarnoTavikCache/Varno Tavik.bin. */
    juce::File file;
};

/** The two folders the previous version remembered, empty when absent. */
struct LegacyFolders
{
    juce::String installFolder; // "favourite_zyb_path"
    juce::String tmpFolder;     // "temp_folder"
};

/** Decodes a "SESSION" value: Base64, then Blowfish ECB with little-endian 32-bit halves and the
    last-byte padding rule, then a zlib stream, then XML. Any failure gives empty folders. */
LegacyFolders decodeLegacySession (const juce::String& session, const LegacySettingsOptions& options = {});

/** Carries the previous version's install and temporary folders over to `newSettings` (only
    non-empty ones, through the change-only setters). Reads the old file without ever writing it;
    logs nothing (logging has not started when this runs). Failures write nothing. */
void migratePreviousSettings (juce::PropertiesFile& newSettings, const LegacySettingsOptions& options = {});

/** The previous version's settings file named by `options`. */
juce::File legacySettingsFile (const LegacySettingsOptions& options);
} // namespace varno
