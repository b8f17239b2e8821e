/*
 * Gathers a support bundle: text parts about this machine, the application's logs and settings,
 * the maker's registry keys, the installed sound banks and disk space, all redacted and packed as
 * a .tar.gz. collectSupportBundle reads the settings and the registry first, because they add the
 * stored login token and any serial-like values to the secret list. Only then are the other parts
 * made, and one SecretRedactor built from the whole list runs over every part, index included.
 * writeSupportBundle puts the parts in one timestamped folder of the archive and hands the
 * compressed bytes to writeBundleFile. Every failure becomes a std::runtime_error that names the
 * destination.
 */
#include "support/SupportBundle.h"

#include "base/XmlReader.h"
#include "settings/AppInfo.h"
#include "settings/AppSettings.h"
#include "installed/SoundBankFolders.h"
#include "installed/UninstallEntries.h"
#include "installed/ZybContainer.h"
#include "platform/Redaction.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/Volume.h"
#include "support/SecretRedactor.h"
#include "support/BundleFile.h"
#include "support/SystemFacts.h"
#include "support/TarGzWriter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varno::support
{
namespace
{
// The "name" attribute of the settings VALUE element that holds the login token.
const char* const loginTokenKey = "LoginToken";

// The text's UTF-8 bytes, without a terminating NUL.
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

// Secrets as UTF-8 bytes, since SecretRedactor matches bytes.
std::vector<std::string> secretBytes (const juce::StringArray& secrets)
{
    std::vector<std::string> bytes;
    for (const auto& secret : secrets)
        bytes.push_back (secret.toStdString());
    return bytes;
}

// For example, 2048 gives "2048 bytes (" followed by JUCE's short size description and ")".
juce::String sizeText (juce::int64 bytes)
{
    return juce::String (bytes) + " bytes (" + juce::File::descriptionOfSizeInBytes (bytes) + ")";
}

// ---- settings ------------------------------------------------------------------------------------

/** The settings file's text with the login token replaced; nothing when it is not a settings file.
    The stored token joins `secrets`. */
std::optional<juce::String> redactedSettings (const juce::File& file, juce::StringArray& secrets)
{
    // Text that cannot be parsed, or XML whose root is not PROPERTIES, counts as not a settings
    // file. The caller then leaves the file out.
    auto xml = readXml (file);
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return std::nullopt;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (value->getStringAttribute ("name") != loginTokenKey)
            continue;
        // Every matching entry is overwritten, but only a non-empty token joins the secrets.
        if (const auto token = value->getStringAttribute ("val"); token.isNotEmpty())
            secrets.addIfNotAlreadyThere (token);
        value->setAttribute ("val", redactedText);
        // A value that is itself XML is stored as a child element instead of "val".
        value->deleteAllChildElements();
    }
    return xml->toString();
}

// ---- registry ------------------------------------------------------------------------------------

/** True for a value of the maker's keys that may unlock something: a name that says so, or text
    shaped like a serial number ("ABCD-1234-EFGH", not a GUID) or like an encoded key (a long run
    of letters and digits, as Base64 or hexadecimal). */
bool looksSecret (const juce::String& name, const juce::String& text)
{
    // A case-insensitive substring test, so names such as "LicenseCode" or "UserToken" count.
    for (const auto* word :
         { "serial", "licen", "key", "token", "passw", "secret", "activation", "auth", "unlock", "credential" })
        if (name.containsIgnoreCase (word))
            return true;

    const auto value = text.trim();
    juce::StringArray groups;
    // Splits on dashes after dropping quotes and braces. A GUID gives five groups of 8, 4, 4, 4
    // and 12 hexadecimal digits and is never called secret.
    groups.addTokens (value.unquoted().removeCharacters ("{}"), "-", "");
    const bool isGuid = groups.size() == 5 && groups[0].length() == 8 && groups[1].length() == 4
                        && groups[2].length() == 4 && groups[3].length() == 4 && groups[4].length() == 12
                        && value.removeCharacters ("{}-").containsOnly ("0123456789abcdefABCDEF");
    const auto alphanumeric = juce::String ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // alphanumeric.substring (10) holds the letters only, so this needs at least one digit and one
    // letter.
    const bool hasLettersAndDigits =
        value.containsAnyOf ("0123456789") && value.containsAnyOf (alphanumeric.substring (10));
    // A serial needs at least three dash-separated groups, each of four or more letters or digits.
    // "ABCD-1234-EFGH" passes, while "AB-1234-EFGH" fails because "AB" is too short.
    bool serial = groups.size() >= 3 && hasLettersAndDigits;
    for (const auto& group : groups)
        serial = serial && group.length() >= 4 && group.containsOnly (alphanumeric);
    // An encoded key is 20 or more characters from the Base64 and URL-safe alphabets, with both
    // letters and digits. Text starting with '/' never counts.
    const bool encodedKey = value.length() >= 20 && hasLettersAndDigits && ! value.startsWithChar ('/')
                            && value.containsOnly (alphanumeric + "+/=_-");
    return ! isGuid && (serial || encodedKey);
}

/** One value as the registry part shows it; a value that looks secret is shown as "<redacted>"
    and its text joins `secrets`. */
juce::String describeValue (const juce::String& name, const platform::RegistryValue& value, juce::StringArray& secrets)
{
    const bool isText = value.type == platform::RegistryValue::Type::text;
    // Binary values are decoded to text too, so the same name and text tests apply to them.
    const auto text = isText ? value.text : installed::decodeRegistryText (value.bytes);
    const juce::String kind =
        isText ? "text" : "binary, " + juce::String ((juce::int64) value.bytes.getSize()) + " bytes:";
    if (looksSecret (name, text))
    {
        // The trimmed text joins the secrets, so its other appearances in every part are replaced
        // as well. A blank value is still shown redacted but adds no secret.
        if (text.trim().isNotEmpty())
            secrets.addIfNotAlreadyThere (text.trim());
        return kind + " " + redactedText;
    }
    if (isText)
        return kind + " " + juce::JSON::toString (text);
    // Binary values are shown as hexadecimal, with their decoded text JSON-quoted on a second,
    // indented line.
    return kind + " " + juce::String::toHexString (value.bytes.getData(), (int) value.bytes.getSize(), 0)
           + "\n        as text " + juce::JSON::toString (text);
}

void describeKey (const juce::String& keyPath, platform::RegistryView view, const juce::String& viewName,
                  juce::String& out, juce::StringArray& secrets)
{
    // viewName is appended straight to the path, for example " (32-bit view)", or nothing for the
    // default view.
    out << keyPath << viewName << "\n";
    if (const auto values = platform::Registry::listValues (keyPath, view))
        for (const auto& [name, value] : *values)
            out << "    " << (name.isEmpty() ? juce::String ("(default)") : juce::JSON::toString (name)) << " = "
                << describeValue (name, value, secrets) << "\n";
    // Recurses into every subkey with the same view, so the whole subtree is listed depth first.
    if (const auto subkeys = platform::Registry::listSubkeys (keyPath, view))
        for (const auto& subkey : *subkeys)
            describeKey (keyPath + "\\" + subkey, view, viewName, out, secrets);
}

/** The key that holds a player's preferences key: its vendor's key. */
juce::String vendorKeyOf (const juce::String& preferencesKey)
{
    // Trailing backslashes are removed first, so "A\B\Prefs\" gives "A\B" rather than "A\B\Prefs".
    auto path = preferencesKey;
    while (path.endsWithChar ('\\'))
        path = path.dropLastCharacters (1);
    return path.upToLastOccurrenceOf ("\\", false, false);
}

juce::String registryPart (juce::StringArray& secrets)
{
    juce::String out;
    out << "Keys of the maker's players (their preferences name the sound-bank folders):\n\n";
    juce::StringArray vendorKeys;
    // Both players' vendor keys, listed once when they share a vendor.
    for (const auto* key : { installed::quenraPreferencesKey, installed::kelvraPreferencesKey })
        vendorKeys.addIfNotAlreadyThere (vendorKeyOf (key));
    for (const auto& key : vendorKeys)
    {
        if (platform::Registry::keyExists (key))
            describeKey (key, platform::RegistryView::defaultView, {}, out, secrets);
        else
            out << key << ": not present\n";
    }

    out << "\nUninstall entries of the maker's applications:\n\n";
    for (const auto& keyPath : installed::uninstallKeyPaths)
    {
        // The uninstall paths are relative to HKEY_LOCAL_MACHINE. Prefixing it gives the full path
        // for the text.
        const juce::String path = juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path;
        const auto viewName = keyPath.view == platform::RegistryView::view32 ? " (32-bit view)" : " (64-bit view)";
        const auto entries = installed::enumerateUninstallEntries (keyPath);
        // No list means the key could not be listed and is reported as not present. An empty list
        // falls through to "no entry of the maker".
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
            describeKey (path + "\\" + entry, keyPath.view, viewName, out, secrets);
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
        // Starts as "0.0.0". A successful read that leaves it unchanged is reported as no content
        // version.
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
            // A read error becomes part of this line instead of ending the bundle.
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
    // Walks up to the nearest existing folder, so a missing folder still reports the space of the
    // volume it would be on. The root is its own parent, which ends the loop.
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
    // The log lies in the application folder and is named after the application.
    return platform::applicationFolder().getChildFile (juce::String (AppInfo::name) + ".log");
}

juce::File logBackupFile()
{
    const auto log = logFile();
    // For example, "App.log" gives "App.1.log" beside it.
    return log.getSiblingFile (log.getFileNameWithoutExtension() + ".1" + log.getFileExtension());
}

BundleSources sourcesOf (const AppSettings& settings)
{
    BundleSources sources;
    sources.logFile = logFile();
    sources.logBackupFile = logBackupFile();
    // Without a loaded properties file, the default settings path is used, so the bundle still
    // says whether that file exists.
    sources.settingsFile = settings.getPropertiesFile() != nullptr ? settings.getPropertiesFile()->getFile()
                                                                   : settingsFileOptions().getDefaultFile();
    sources.installFolder = settings.getInstallFolder();
    sources.temporaryFolder = settings.getTmpFolder (false);
    // A stored but empty token is not added.
    if (const auto token = settings.getLoginToken(); token.has_value() && token->isNotEmpty())
        sources.secrets.add (*token);
    return sources;
}

std::string redactSecrets (const std::string& text, const juce::StringArray& secrets)
{
    // Builds the automaton for this one call. collectSupportBundle instead builds one redactor and
    // reuses it for every part.
    return SecretRedactor (secretBytes (secrets)).redact (text);
}

std::vector<BundlePart> collectSupportBundle (const BundleSources& sources, juce::Time now,
                                              const std::atomic<bool>* stop)
{
    // A copy, since reading the settings and the registry adds to it.
    auto secrets = sources.secrets;
    juce::String index;
    index << AppInfo::name << " support bundle, made " << now.toISO8601 (true) << "\n\n";
    std::vector<BundlePart> parts;
    // Each part also gets an index line, with its name padded to 24 characters.
    const auto add = [&] (const juce::String& name, const juce::String& about, juce::MemoryBlock bytes)
    {
        index << "    " << name.paddedRight (' ', 24) << about << "\n";
        parts.push_back ({ name, std::move (bytes) });
    };
    const auto missing = [&] (const juce::File& file, const juce::String& why)
    { index << "    (left out) " << file.getFullPathName() << ": " << why << "\n"; };

    // The settings and the registry come first: their token and serials are secrets for every part.
    std::optional<juce::String> settings;
    // Read before any part is added, so its token is a secret when every part is redacted below.
    // The settings part itself is added later, in order.
    if (sources.settingsFile.existsAsFile())
        settings = redactedSettings (sources.settingsFile, secrets);
    const auto registry = registryPart (secrets);

    index << "Parts:\n";
    add ("system.txt", "the start line's facts of this machine", bytesOf (systemPart (now)));
    // The current log and its backup. Each one that is missing or unreadable gets a "(left out)"
    // line in the index instead of a part.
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
        // Every byte counts: a log may hold NULs (a line cut by a crash) with lines after them.
        const std::string text (static_cast<const char*> (raw.getData()), raw.getSize());
        // Frees the raw bytes before the redacted copy is made.
        raw.reset();
        // redactToken hides tokens by its own rules first. The redactor pass below then hides the
        // collected secrets as well.
        add (fileNameOf (log), "the log, login tokens hidden", bytesOf (platform::redactToken (text)));
    }
    if (! sources.settingsFile.existsAsFile())
        missing (sources.settingsFile, "not present");
    else if (! settings.has_value())
        missing (sources.settingsFile, "not a settings file (damaged or unreadable)");
    else
        add (fileNameOf (sources.settingsFile), juce::String ("the settings, the login token as ") + redactedText,
             bytesOf (*settings));
    add ("registry.txt", "the registry store's keys of the maker's products", bytesOf (registry));
    add ("installed.txt", "the sound-bank folders and the containers in them",
         bytesOf (installedPart (sources.installFolder)));
    add ("disk-space.txt", "free space of the install and temporary folders",
         bytesOf (volumeLines ("Install folder", sources.installFolder)
                  + volumeLines ("Temporary folder", sources.temporaryFolder)));
    // The index is made last so it lists every part, but it goes first in the archive. It is
    // redacted like the rest.
    parts.insert (parts.begin(), { "index.txt", bytesOf (index) });

    // Every part, in one pass over its bytes.
    const SecretRedactor redactor (secretBytes (secrets));
    // A stop during this loop throws std::runtime_error out of collectSupportBundle, and no parts
    // are returned.
    for (auto& part : parts)
    {
        const auto redacted = redactor.redact (
            std::string_view (static_cast<const char*> (part.bytes.getData()), part.bytes.getSize()), stop);
        part.bytes = bytesOf (redacted);
    }
    return parts;
}

void writeSupportBundle (const juce::File& destination, const std::vector<BundlePart>& parts, juce::Time now,
                         const std::atomic<bool>* stop)
{
    const auto path = destination.getFullPathName();
    const auto failWith = [&path] (const std::string& reason)
    { throw std::runtime_error ("Cannot write the support bundle " + path.toStdString() + ": " + reason); };
    const auto fail = [&failWith] (int error) { failWith (std::strerror (error)); };

    // Every part sits in one folder named by the local time to the second, so unpacking yields a
    // single folder.
    const auto folder = "varno-tavik-support-" + now.formatted ("%Y%m%d-%H%M%S") + "/";
    TarGzWriter tar (now);
    for (const auto& part : parts)
        tar.addFile (folder + part.name, part.bytes);
    juce::MemoryBlock bytes;
    try
    {
        // finish may throw, for instance when stopped. Its message is carried into the error that
        // names the destination.
        bytes = tar.finish (stop);
    }
    catch (const std::runtime_error& e)
    {
        failWith (e.what());
    }

    // A folder as the destination fails with EISDIR's message before writeBundleFile is called.
    if (destination.isDirectory())
        fail (EISDIR);

    // An empty reason means the file was written. Anything else is the system's reason for
    // failing.
    if (const auto reason = writeBundleFile (destination, bytes); reason.isNotEmpty())
        failWith (reason.toStdString());
}

void writeSupportBundle (const juce::File& destination, const BundleSources& sources, const std::atomic<bool>* stop)
{
    // One time is used for the index, the system part and the archive, so all three show the same
    // moment.
    const auto now = juce::Time::getCurrentTime();
    std::vector<BundlePart> parts;
    try
    {
        parts = collectSupportBundle (sources, now, stop);
    }
    catch (const std::runtime_error& e)
    {
        // Errors from collecting, a stop included, are rethrown with the destination in the
        // message, as errors from writing are.
        throw std::runtime_error ("Cannot write the support bundle " + destination.getFullPathName().toStdString()
                                  + ": " + e.what());
    }
    writeSupportBundle (destination, parts, now, stop);
}

juce::String defaultBundleFileName (juce::Time day)
{
    // Only the day is used, so bundles made on the same day get the same default name.
    return "varno-tavik-support-" + day.formatted ("%Y-%m-%d") + ".tar.gz";
}
} // namespace varno::support
