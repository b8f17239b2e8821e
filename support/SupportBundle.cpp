#include "support/SupportBundle.h"

#include "settings/AppInfo.h"
#include "settings/AppSettings.h"
#include "installed/SoundBankFolders.h"
#include "installed/UninstallEntries.h"
#include "installed/ZybContainer.h"
#include "platform/Redaction.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/Volume.h"
#include "support/SystemFacts.h"
#include "support/TarGzWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace varno::support
{
namespace
{
const char* const loginTokenKey = "LoginToken";

/** Secrets shorter than this are not searched for in free text: they would replace ordinary words. */
constexpr int shortestSearchedSecret = 6;

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

/** The variants of a secret as it may appear in a file: as it is, escaped for JSON (the page's
    console lines), for an address and for XML. */
juce::StringArray writtenForms (const juce::String& secret)
{
    juce::StringArray forms;
    forms.add (secret);
    forms.add (juce::JSON::toString (secret).unquoted());
    forms.add (juce::URL::addEscapeChars (secret, true));
    forms.add (juce::URL::addEscapeChars (secret, false));
    forms.add (secret.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;"));
    forms.removeDuplicates (false);
    forms.removeEmptyStrings();
    return forms;
}

juce::String sizeText (juce::int64 bytes)
{
    return juce::String (bytes) + " bytes (" + juce::File::descriptionOfSizeInBytes (bytes) + ")";
}

// ---- settings ------------------------------------------------------------------------------------

/** The settings file's text with the login token replaced; nothing when it is not a settings file.
    The stored token joins `secrets`. */
std::optional<juce::String> redactedSettings (const juce::File& file, juce::StringArray& secrets)
{
    auto xml = juce::parseXML (file);
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return std::nullopt;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (value->getStringAttribute ("name") != loginTokenKey)
            continue;
        if (const auto token = value->getStringAttribute ("val"); token.isNotEmpty())
            secrets.addIfNotAlreadyThere (token);
        value->setAttribute ("val", redactedText);
        // A value that is itself XML is stored as a child element instead of "val".
        value->deleteAllChildElements();
    }
    return xml->toString();
}

// ---- registry ------------------------------------------------------------------------------------

juce::String describeValue (const platform::RegistryValue& value)
{
    if (value.type == platform::RegistryValue::Type::text)
        return "text " + juce::JSON::toString (value.text);
    return "binary, " + juce::String ((juce::int64) value.bytes.getSize())
           + " bytes: " + juce::String::toHexString (value.bytes.getData(), (int) value.bytes.getSize(), 0)
           + "\n        as text " + juce::JSON::toString (installed::decodeRegistryText (value.bytes));
}

void describeKey (const juce::String& keyPath, platform::RegistryView view, const juce::String& viewName,
                  juce::String& out)
{
    out << keyPath << viewName << "\n";
    if (const auto values = platform::Registry::listValues (keyPath, view))
        for (const auto& [name, value] : *values)
            out << "    " << (name.isEmpty() ? juce::String ("(default)") : juce::JSON::toString (name)) << " = "
                << describeValue (value) << "\n";
    if (const auto subkeys = platform::Registry::listSubkeys (keyPath, view))
        for (const auto& subkey : *subkeys)
            describeKey (keyPath + "\\" + subkey, view, viewName, out);
}

/** The key that holds a player's preferences key: its vendor's key. */
juce::String vendorKeyOf (const juce::String& preferencesKey)
{
    auto path = preferencesKey;
    while (path.endsWithChar ('\\'))
        path = path.dropLastCharacters (1);
    return path.upToLastOccurrenceOf ("\\", false, false);
}

juce::String registryPart()
{
    juce::String out;
    out << "Keys of the maker's players (their preferences name the sound-bank folders):\n\n";
    juce::StringArray vendorKeys;
    for (const auto* key : { installed::quenraPreferencesKey, installed::kelvraPreferencesKey })
        vendorKeys.addIfNotAlreadyThere (vendorKeyOf (key));
    for (const auto& key : vendorKeys)
    {
        if (platform::Registry::keyExists (key))
            describeKey (key, platform::RegistryView::defaultView, {}, out);
        else
            out << key << ": not present\n";
    }

    out << "\nUninstall entries of the maker's applications:\n\n";
    for (const auto& keyPath : installed::uninstallKeyPaths)
    {
        const juce::String path = juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path;
        const auto viewName = keyPath.view == platform::RegistryView::view32 ? " (32-bit view)" : " (64-bit view)";
        const auto entries = installed::enumerateUninstallEntries (keyPath);
        if (! entries)
        {
            out << path << viewName << ": not present\n";
            continue;
        }
        int listed = 0;
        for (const auto& entry : *entries)
        {
            // Every name begins with the empty product name: this asks only for the maker's publisher.
            if (! installed::isMakersEntry (keyPath, entry, {}))
                continue;
            describeKey (path + "\\" + entry, keyPath.view, viewName, out);
            ++listed;
        }
        if (listed == 0)
            out << path << viewName << ": no entry of the maker\n";
    }
    return out;
}

// ---- installed sound banks -----------------------------------------------------------------------

juce::String containerLine (const juce::File& file)
{
    juce::String line;
    line << file.getFullPathName() << "\n    " << sizeText (file.getSize()) << ", ";
    if (installed::isZybVersion2 (file))
    {
        juce::String version ("0.0.0");
        try
        {
            const bool read = installed::readManifestVersion (file, version);
            line << "current format, "
                 << (! read               ? juce::String ("no readable manifest")
                     : version == "0.0.0" ? juce::String ("no content version")
                                          : "content version " + version);
        }
        catch (const std::exception& e)
        {
            line << "current format, cannot be read: " << e.what();
        }
    }
    else if (installed::isZybVersion1 (file))
        line << "older format (no version is read from it)";
    else
        line << "not a container";
    return line + "\n";
}

juce::String installedPart (const juce::File& installFolder)
{
    const auto folders = installed::getSoundBankFolders (installFolder);
    juce::String out;
    out << "Install folder: " << installFolder.getFullPathName() << "\n\nFolders searched for sound banks:\n";
    for (const auto& folder : folders)
        out << "    " << folder.folder.getFullPathName() << (folder.recursive ? " (with its subfolders)" : "")
            << (folder.folder.isDirectory() ? "" : " (missing)") << "\n";

    const auto files = installed::findSoundBankFiles (folders);
    out << "\nContainers found (" << files.size() << "; integrity not checked):\n";
    for (const auto& file : files)
        out << containerLine (file);

    const auto staging = installed::findStagingFolders (folders);
    out << "\nStaging folders of installs cut short (" << staging.size() << "):\n";
    for (const auto& folder : staging)
        out << "    " << folder.getFullPathName() << "\n";
    return out;
}

// ---- disk space ----------------------------------------------------------------------------------

juce::String volumeLines (const juce::String& what, const juce::File& folder)
{
    auto existing = folder;
    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    juce::String out;
    out << what << ": " << folder.getFullPathName() << (folder.isDirectory() ? "" : " (missing)") << "\n"
        << "    volume " << platform::volumeLabel (folder) << ", mounted at "
        << platform::mountPointOf (folder).getFullPathName() << "\n"
        << "    free: " << sizeText (existing.getBytesFreeOnVolume()) << "\n"
        << "    total: " << sizeText (existing.getVolumeTotalSize()) << "\n";
    return out;
}

// ---- system --------------------------------------------------------------------------------------

juce::String systemPart (juce::Time now)
{
    const auto facts = SystemFacts::ofThisMachine();
    juce::String out;
    out << facts.startLine() << "\n\n"
        << "version: " << facts.version << "\n"
        << "language: " << facts.language << "\n"
        << "operating system: " << facts.operatingSystem << "\n"
        << "memory: " << facts.memoryMegabytes << " MiB\n"
        << "processor: " << facts.cpu << "\n"
        << "64-bit: " << (facts.is64Bit ? "yes" : "no") << "\n"
        << "device: " << facts.device << "\n"
        << "bundle made: " << now.toISO8601 (true) << "\n";
    return out;
}

juce::String fileNameOf (const juce::File& file)
{
    return file.getFileName();
}
} // namespace

juce::File logFile()
{
    return platform::applicationFolder().getChildFile (juce::String (AppInfo::name) + ".log");
}

juce::File logBackupFile()
{
    const auto log = logFile();
    return log.getSiblingFile (log.getFileNameWithoutExtension() + ".1" + log.getFileExtension());
}

BundleSources sourcesOf (const AppSettings& settings)
{
    BundleSources sources;
    sources.logFile = logFile();
    sources.logBackupFile = logBackupFile();
    sources.settingsFile = settings.getPropertiesFile() != nullptr ? settings.getPropertiesFile()->getFile()
                                                                   : settingsFileOptions().getDefaultFile();
    sources.installFolder = settings.getInstallFolder();
    sources.temporaryFolder = settings.getTmpFolder (false);
    if (const auto token = settings.getLoginToken(); token.has_value() && token->isNotEmpty())
        sources.secrets.add (*token);
    return sources;
}

std::string redactSecrets (std::string text, const juce::StringArray& secrets)
{
    for (const auto& secret : secrets)
    {
        if (secret.length() < shortestSearchedSecret)
            continue;
        for (const auto& form : writtenForms (secret))
        {
            const auto needle = form.toStdString();
            const std::string replacement = redactedText;
            for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at))
            {
                text.replace (at, needle.size(), replacement);
                at += replacement.size();
            }
        }
    }
    return text;
}

std::vector<BundlePart> collectSupportBundle (const BundleSources& sources, juce::Time now)
{
    auto secrets = sources.secrets;
    juce::String index;
    index << AppInfo::name << " support bundle, made " << now.toISO8601 (true) << "\n\n";
    std::vector<BundlePart> parts;
    const auto add = [&] (const juce::String& name, const juce::String& about, juce::MemoryBlock bytes)
    {
        index << "    " << name.paddedRight (' ', 24) << about << "\n";
        parts.push_back ({ name, std::move (bytes) });
    };
    const auto missing = [&] (const juce::File& file, const juce::String& why)
    { index << "    (left out) " << file.getFullPathName() << ": " << why << "\n"; };

    // The settings come first: their token is a secret for every other part.
    std::optional<juce::String> settings;
    if (sources.settingsFile.existsAsFile())
        settings = redactedSettings (sources.settingsFile, secrets);

    index << "Parts:\n";
    add ("system.txt", "the start line's facts of this machine", bytesOf (systemPart (now)));
    for (const auto& log : { sources.logFile, sources.logBackupFile })
    {
        if (! log.existsAsFile())
        {
            missing (log, "not present");
            continue;
        }
        juce::MemoryBlock raw;
        if (! log.loadFileAsData (raw))
        {
            missing (log, "cannot be read");
            continue;
        }
        const auto text = platform::redactToken (raw.toString().toStdString());
        add (fileNameOf (log), "the log, login tokens hidden", bytesOf (redactSecrets (text, secrets)));
    }
    if (! sources.settingsFile.existsAsFile())
        missing (sources.settingsFile, "not present");
    else if (! settings.has_value())
        missing (sources.settingsFile, "not a settings file (damaged or unreadable)");
    else
        add (fileNameOf (sources.settingsFile), juce::String ("the settings, the login token as ") + redactedText,
             bytesOf (redactSecrets (settings->toStdString(), secrets)));
    add ("registry.txt", "the registry store's keys of the maker's products",
         bytesOf (redactSecrets (registryPart().toStdString(), secrets)));
    add ("installed.txt", "the sound-bank folders and the containers in them",
         bytesOf (redactSecrets (installedPart (sources.installFolder).toStdString(), secrets)));
    add ("disk-space.txt", "free space of the install and temporary folders",
         bytesOf (volumeLines ("Install folder", sources.installFolder)
                  + volumeLines ("Temporary folder", sources.temporaryFolder)));

    parts.insert (parts.begin(), { "index.txt", bytesOf (index) });
    return parts;
}

void writeSupportBundle (const juce::File& destination, const std::vector<BundlePart>& parts, juce::Time now)
{
    const auto folder = "varno-tavik-support-" + now.formatted ("%Y%m%d-%H%M%S") + "/";
    TarGzWriter tar (now);
    for (const auto& part : parts)
        tar.addFile (folder + part.name, part.bytes);
    const auto bytes = tar.finish();

    const auto path = destination.getFullPathName();
    const auto fail = [&path] (int error) {
        throw std::runtime_error ("Cannot write the support bundle " + path.toStdString() + ": "
                                  + std::strerror (error));
    };
    if (destination.isDirectory())
        fail (EISDIR);

    // mkstemp makes the file with mode 0600.
    auto temporary =
        destination.getSiblingFile ("." + destination.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp (temporary.data());
    if (fd < 0)
        fail (errno);
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;
    int error = 0;
    while (written < bytes.getSize() && error == 0)
    {
        const auto n = ::write (fd, data + written, bytes.getSize() - written);
        if (n > 0)
            written += (size_t) n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (temporary.c_str(), path.toRawUTF8()) != 0)
        error = errno;
    if (error != 0)
    {
        ::unlink (temporary.c_str());
        fail (error);
    }
}

void writeSupportBundle (const juce::File& destination, const BundleSources& sources)
{
    const auto now = juce::Time::getCurrentTime();
    writeSupportBundle (destination, collectSupportBundle (sources, now), now);
}

juce::String defaultBundleFileName (juce::Time day)
{
    return "varno-tavik-support-" + day.formatted ("%Y-%m-%d") + ".tar.gz";
}
} // namespace varno::support
