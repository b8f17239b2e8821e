#include "settings/SettingsMigration.h"

#include "base/XmlReader.h"
#include "platform/SpecialFolders.h"
#include "settings/AppInfo.h"
#include "settings/AppSettings.h"

#include "fs2/BlowFish.h"

namespace varno
{
namespace
{
constexpr size_t blockSize = 8;

// Deciphers in place when the length is a multiple of the block size, then drops the padding that
// the last byte announces (1 to 8, not longer than the data). Anything else leaves the bytes alone.
void decipherBlowfish (juce::MemoryBlock& data, const juce::String& key)
{
    const auto size = data.getSize();
    if (size == 0 || size % blockSize != 0)
        return;

    // The same block order as the containers' Blowfish: each 8-byte block on its own, its halves
    // little-endian.
    BlowFish blowfish;
    blowfish.setKey (key.toStdString());
    auto* bytes = static_cast<uint8_t*> (data.getData());
    if (! blowfish.decrypt (bytes, bytes, (unsigned) (size / blockSize), 0))
        return;

    const auto padding = (size_t) bytes[size - 1];
    if (padding >= 1 && padding <= blockSize && padding <= size)
        data.setSize (size - padding);
}

juce::String inflateZlib (const juce::MemoryBlock& data)
{
    juce::MemoryInputStream compressed (data, false);
    juce::GZIPDecompressorInputStream inflater (&compressed, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryOutputStream text;
    text.writeFromInputStream (inflater, -1);
    if (! inflater.isExhausted())
        return {};
    return text.toString();
}
} // namespace

juce::File legacySettingsFile (const LegacySettingsOptions& options)
{
    if (options.file != juce::File())
        return options.file;
    return platform::applicationDataFolder()
        .getChildFile ("VarnoTavikCache")
        .getChildFile (juce::String (AppInfo::name) + ".bin");
}

LegacyFolders decodeLegacySession (const juce::String& session, const LegacySettingsOptions& options)
{
    if (session.isEmpty())
        return {};

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, session))
        return {};

    auto data = decoded.getMemoryBlock();
    decipherBlowfish (data, options.key);

    const auto xml = readXml (inflateZlib (data));
    if (xml == nullptr)
        return {};
    return { xml->getStringAttribute ("favourite_zyb_path"), xml->getStringAttribute ("temp_folder") };
}

void migratePreviousSettings (juce::PropertiesFile& newSettings, const LegacySettingsOptions& options)
{
    auto legacyOptions = settingsFileOptions();
    legacyOptions.filenameSuffix = ".bin";
    legacyOptions.folderName = "VarnoTavikCache";
    legacyOptions.ignoreCaseOfKeyNames = true;
    legacyOptions.osxLibrarySubFolder = "Application Support/VarnoTavik";
    legacyOptions.doNotSave = true; // read once, never written

    const auto file = legacySettingsFile (options);
    if (! file.existsAsFile())
        return;

    const juce::PropertiesFile legacy (file, legacyOptions);
    const auto folders = decodeLegacySession (legacy.getValue ("SESSION"), options);

    AppSettings settings (&newSettings);
    // A folder that is not an absolute path on this system cannot be used; it is skipped.
    if (juce::File::isAbsolutePath (folders.installFolder))
        settings.setInstallFolder (juce::File (folders.installFolder));
    if (juce::File::isAbsolutePath (folders.tmpFolder))
        settings.setTmpFolder (juce::File (folders.tmpFolder));
}
} // namespace varno
