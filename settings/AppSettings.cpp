/*
 * Stores the application's persistent settings in a JUCE PropertiesFile: install and library
 * folders, the temporary folder, download flags and rate, peers, metered handling, login token,
 * local sources, mirror, archive-keeping folder and page base address. Each getter falls back to a
 * default when there is no properties file or the stored value is missing or unusable. Each setter
 * writes only when its value differs from what the getter returns, and some remove the key when
 * given an empty value. The library list always starts with the install folder: setLibraryFolders
 * writes its first entry into the install folder key, and setInstallFolder adds the new folder at
 * the front of an existing list. Free functions edit a folder list in memory, give the default
 * folders and the file options, and restrict the settings file to its owner.
 */
#include "settings/AppSettings.h"

#include "platform/SpecialFolders.h"
#include "settings/AppInfo.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace varno
{
namespace
{
// Key names as they are written in the settings file; keys are case-sensitive because
// ignoreCaseOfKeyNames is false below.
const juce::Identifier installFolderKey ("InstallFolder");
const juce::Identifier libraryFoldersKey ("LibraryFolders");
const juce::Identifier tmpFolderKey ("TmpFolder");
const juce::Identifier directDownloadKey ("DirectDownload");
const juce::Identifier silentInstallKey ("SilentInstall");
const juce::Identifier autoInstallKey ("AutoInstall");
const juce::Identifier maxDownloadRateKey ("MaxDownloadRate");
const juce::Identifier lanPeersKey ("LanPeers");
const juce::Identifier meteredConnectionsKey ("MeteredConnections");
const juce::Identifier loginTokenKey ("LoginToken");
const juce::Identifier pageBaseUrlKey ("PageBaseUrl");
const juce::Identifier localSourcesKey ("LocalSources");
const juce::Identifier mirrorUrlKey ("MirrorUrl");
const juce::Identifier keepArchivesFolderKey ("KeepArchivesFolder");

bool samePath (const juce::File& a, const juce::File& b)
{
    // Paths are compared without regard to case on every platform, so two folders that differ only
    // in case count as the same.
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

bool readBool (const std::shared_ptr<juce::PropertiesFile>& properties, const juce::Identifier& key, bool fallback)
{
    if (properties == nullptr || ! properties->containsKey (key.toString()))
        return fallback;
    // The value is read as an integer, and any non-zero number is true; "1" gives true, while "0"
    // or text that is not a number gives false.
    return properties->getValue (key.toString()).getIntValue() != 0;
}
} // namespace

// Both folders are handed out as copies and never used themselves: on Windows a file operation
// converts the path of the object it is made on in place, which is a race for an object that
// several job threads hold. A copy converts into a buffer of its own.
juce::File defaultInstallFolder()
{
    // The folder is built once, on the first call.
    static const juce::File folder = platform::programFilesFolder().getChildFile ("VarnoSoundBanks");
    return folder;
}

juce::File defaultTmpFolder()
{
    static const juce::File folder = platform::temporaryFolder();
    return folder;
}

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = AppInfo::name;
    options.filenameSuffix = ".settings";
    // An absolute folder name: the toolkit's Linux default would be ~/.<name>.
    options.folderName = platform::applicationFolder().getFullPathName();
    options.osxLibrarySubFolder = juce::String ("Application Support/") + AppInfo::name;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Changes are written to disk 3 s after they are made, not at once.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

void restrictSettingsFileAccess (const juce::File& settingsFile)
{
    const auto folder = settingsFile.getParentDirectory();
    // Only a folder or file that already exists is changed: 0700 lets only the owner use the
    // folder and 0600 lets only the owner read and write the file.
    if (folder.isDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    if (settingsFile.existsAsFile())
        ::chmod (settingsFile.getFullPathName().toRawUTF8(), 0600);
}

AppSettings::AppSettings (std::shared_ptr<juce::PropertiesFile> propertiesFile)
    : properties (std::move (propertiesFile))
{}

// The empty owner makes this a non-owning pointer, so the caller must keep the PropertiesFile
// alive for as long as these settings exist.
AppSettings::AppSettings (juce::PropertiesFile* propertiesFile)
    : properties (std::shared_ptr<juce::PropertiesFile>(), propertiesFile) // shares no ownership
{}

juce::File AppSettings::getInstallFolder() const
{
    const auto stored = properties != nullptr ? properties->getValue (installFolderKey.toString()) : juce::String();
    // An empty or relative stored path falls back to the default folder.
    return juce::File::isAbsolutePath (stored) ? juce::File (stored) : defaultInstallFolder();
}

void AppSettings::setInstallFolder (const juce::File& folder)
{
    if (properties == nullptr || samePath (folder, getInstallFolder()))
        return;
    // The list keeps the folder that was the default; a settings file without a list stays without.
    if (properties->containsKey (libraryFoldersKey.toString()))
    {
        // Example: the install folder is A and the stored list is [A, B]; setting B gives [B, A,
        // B], and setLibraryFolders reduces it to [B, A] and makes B the install folder.
        auto folders = getLibraryFolders();
        folders.insert (0, folder);
        setLibraryFolders (folders);
        return;
    }
    properties->setValue (installFolderKey.toString(), folder.getFullPathName());
}

namespace
{
/** The folders without relative paths and repeats, in their order. */
juce::Array<juce::File> distinctFolders (const juce::Array<juce::File>& folders)
{
    // The first occurrence of each folder is kept; a later one with the same path in another case
    // is dropped.
    juce::Array<juce::File> result;
    for (const auto& folder : folders)
        if (juce::File::isAbsolutePath (folder.getFullPathName())
            && std::none_of (result.begin(), result.end(), [&] (const juce::File& f) { return samePath (f, folder); }))
            result.add (folder);
    return result;
}
} // namespace

namespace
{
int indexOfFolder (const juce::Array<juce::File>& folders, const juce::File& folder)
{
    for (int i = 0; i < folders.size(); ++i)
        if (samePath (folders[i], folder))
            return i;
    return -1;
}
} // namespace

bool addLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder)
{
    // A relative path, or a folder already in the list in any case, leaves the list unchanged and
    // returns false.
    if (! juce::File::isAbsolutePath (folder.getFullPathName()) || indexOfFolder (folders, folder) >= 0)
        return false;
    folders.add (folder);
    return true;
}

bool removeLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder)
{
    const auto index = indexOfFolder (folders, folder);
    // The last remaining folder is never removed, so the list is never empty.
    if (index < 0 || folders.size() == 1)
        return false;
    folders.remove (index);
    return true;
}

bool makeDefaultLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder)
{
    const auto index = indexOfFolder (folders, folder);
    if (index < 0)
        return false;
    // The folder goes to the front and the others keep their order; [A, B, C] with C gives [C, A,
    // B].
    folders.move (index, 0);
    return true;
}

juce::Array<juce::File> AppSettings::getLibraryFolders() const
{
    // The install folder always comes first, even when it is also stored in the list.
    juce::Array<juce::File> folders{ getInstallFolder() };
    if (properties == nullptr)
        return folders;
    if (const auto list = properties->getXmlValue (libraryFoldersKey.toString()))
        for (const auto* entry : list->getChildWithTagNameIterator ("Folder"))
            folders.add (juce::File::isAbsolutePath (entry->getStringAttribute ("path"))
                             ? juce::File (entry->getStringAttribute ("path"))
                             : juce::File());
    // A relative entry becomes juce::File(), whose empty path is not absolute, so distinctFolders
    // drops it along with repeats.
    return distinctFolders (folders);
}

void AppSettings::setLibraryFolders (const juce::Array<juce::File>& folders)
{
    const auto list = distinctFolders (folders);
    // A list that is empty once relative paths and repeats are removed is ignored, so at least one
    // folder remains.
    if (properties == nullptr || list.isEmpty())
        return;
    const auto current = getLibraryFolders();
    // The comparison is against the list as read back, install folder included, so writing an
    // unchanged list does nothing.
    const bool same = list.size() == current.size() && std::equal (list.begin(), list.end(), current.begin(), samePath);
    if (same)
        return;

    // The first folder becomes the install folder, and the whole list, first folder included, is
    // stored as XML.
    if (! samePath (list.getFirst(), getInstallFolder()))
        properties->setValue (installFolderKey.toString(), list.getFirst().getFullPathName());
    juce::XmlElement xml ("LibraryFolders");
    for (const auto& folder : list)
        xml.createNewChildElement ("Folder")->setAttribute ("path", folder.getFullPathName());
    properties->setValue (libraryFoldersKey.toString(), &xml);
}

juce::File AppSettings::getTmpFolder (bool withSubFolder) const
{
    const auto stored = properties != nullptr ? properties->getValue (tmpFolderKey.toString()) : juce::String();
    const bool useDefault = ! juce::File::isAbsolutePath (stored);
    // An empty or relative stored value means the default folder.
    const auto folder = useDefault ? defaultTmpFolder() : juce::File (stored);
    if (! withSubFolder)
        return folder;

    // The default folder is the user's own; a folder the user chose is used as it is. The
    // download folder inside either is private to the user.
    if (useDefault)
        platform::createPrivateFolder (folder);
    // The subfolder is created as a private folder on every call that asks for it.
    const auto sub = folder.getChildFile (tmpSubFolderName);
    platform::createPrivateFolder (sub);
    return sub;
}

void AppSettings::setTmpFolder (const juce::File& folder)
{
    // The comparison uses the folder without its subfolder, which is the value this setter stores.
    if (properties != nullptr && ! samePath (folder, getTmpFolder (false)))
        properties->setValue (tmpFolderKey.toString(), folder.getFullPathName());
}

bool AppSettings::getDirectDownload() const
{
    return readBool (properties, directDownloadKey, false);
}
bool AppSettings::getSilentInstall() const
{
    return readBool (properties, silentInstallKey, true);
}
bool AppSettings::getAutoInstall() const
{
    return readBool (properties, autoInstallKey, true);
}

void AppSettings::setDirectDownload (bool value)
{
    // A value equal to what the getter returns writes nothing, so setting the default on a missing
    // key leaves the key missing; for example, setDirectDownload(false) writes nothing when the
    // key is absent.
    if (properties != nullptr && value != getDirectDownload())
        properties->setValue (directDownloadKey.toString(), value);
}

void AppSettings::setSilentInstall (bool value)
{
    if (properties != nullptr && value != getSilentInstall())
        properties->setValue (silentInstallKey.toString(), value);
}

void AppSettings::setAutoInstall (bool value)
{
    if (properties != nullptr && value != getAutoInstall())
        properties->setValue (autoInstallKey.toString(), value);
}

double AppSettings::getMaxDownloadRate() const
{
    if (properties == nullptr)
        return 0.0;
    const auto value = properties->getValue (maxDownloadRateKey.toString()).getDoubleValue();
    // A missing value reads as 0; negative values become 0, and so do infinity and NaN.
    return std::isfinite (value) ? std::max (value, 0.0) : 0.0;
}

void AppSettings::setMaxDownloadRate (double mebibytesPerSecond)
{
    // The input is clamped the same way as on reading; for example, -5 or NaN is stored as 0.
    const auto value = std::isfinite (mebibytesPerSecond) ? std::max (mebibytesPerSecond, 0.0) : 0.0;
    if (properties != nullptr && value != getMaxDownloadRate())
        properties->setValue (maxDownloadRateKey.toString(), value);
}

juce::StringArray AppSettings::getLanPeers() const
{
    juce::StringArray entries;
    if (properties != nullptr)
        entries.addTokens (properties->getValue (lanPeersKey.toString()), ", \t\r\n", "");
    entries.removeEmptyStrings();
    return entries;
}

void AppSettings::setLanPeers (const juce::StringArray& entries)
{
    // The entries are compared with the stored ones before they are trimmed, and the kept ones are
    // stored joined by single spaces.
    if (properties == nullptr || entries == getLanPeers())
        return;
    auto kept = entries;
    kept.trim();
    kept.removeEmptyStrings();
    // A list with no non-empty entries removes the key.
    if (kept.isEmpty())
        properties->removeValue (lanPeersKey.toString());
    else
        properties->setValue (lanPeersKey.toString(), kept.joinIntoString (" "));
}

AppSettings::MeteredConnections AppSettings::getMeteredConnections() const
{
    // Only the exact text "downloadAnyway" selects it; a missing key or any other text means ask.
    if (properties != nullptr && properties->getValue (meteredConnectionsKey.toString()) == "downloadAnyway")
        return MeteredConnections::downloadAnyway;
    return MeteredConnections::ask;
}

void AppSettings::setMeteredConnections (MeteredConnections value)
{
    if (properties != nullptr && value != getMeteredConnections())
        properties->setValue (meteredConnectionsKey.toString(),
                              value == MeteredConnections::downloadAnyway ? "downloadAnyway" : "ask");
}

std::optional<juce::String> AppSettings::getLoginToken() const
{
    // A missing key gives nullopt, while a stored value is returned even when it is empty.
    if (properties == nullptr || ! properties->containsKey (loginTokenKey.toString()))
        return std::nullopt;
    return properties->getValue (loginTokenKey.toString());
}

void AppSettings::setLoginToken (const juce::String& token)
{
    if (properties != nullptr)
        properties->setValue (loginTokenKey.toString(), token);
}

juce::Array<juce::File> AppSettings::getLocalSources() const
{
    juce::Array<juce::File> folders;
    if (properties == nullptr)
        return folders;
    if (const auto list = properties->getXmlValue (localSourcesKey.toString()))
        for (const auto* entry : list->getChildWithTagNameIterator ("Folder"))
            if (const auto path = entry->getStringAttribute ("path"); juce::File::isAbsolutePath (path))
                folders.add (juce::File (path));
    return distinctFolders (folders);
}

void AppSettings::setLocalSources (const juce::Array<juce::File>& folders)
{
    if (properties == nullptr)
        return;
    const auto list = distinctFolders (folders);
    const auto current = getLocalSources();
    if (list.size() == current.size() && std::equal (list.begin(), list.end(), current.begin(), samePath))
        return;
    // An empty list removes the key rather than storing an empty element.
    if (list.isEmpty())
    {
        properties->removeValue (localSourcesKey.toString());
        return;
    }
    juce::XmlElement xml ("LocalSources");
    for (const auto& folder : list)
        xml.createNewChildElement ("Folder")->setAttribute ("path", folder.getFullPathName());
    properties->setValue (localSourcesKey.toString(), &xml);
}

juce::String AppSettings::getMirrorUrl() const
{
    return properties != nullptr ? properties->getValue (mirrorUrlKey.toString()).trim() : juce::String();
}

void AppSettings::setMirrorUrl (const juce::String& url)
{
    // Input is trimmed before it is compared, so a value that differs only in surrounding spaces
    // writes nothing; a blank value removes the key.
    if (properties == nullptr || url.trim() == getMirrorUrl())
        return;
    if (url.trim().isEmpty())
        properties->removeValue (mirrorUrlKey.toString());
    else
        properties->setValue (mirrorUrlKey.toString(), url.trim());
}

juce::File AppSettings::getKeepArchivesFolder() const
{
    const auto stored =
        properties != nullptr ? properties->getValue (keepArchivesFolderKey.toString()) : juce::String();
    // A missing or relative stored path gives juce::File().
    return juce::File::isAbsolutePath (stored) ? juce::File (stored) : juce::File();
}

void AppSettings::setKeepArchivesFolder (const juce::File& folder)
{
    if (properties == nullptr || folder == getKeepArchivesFolder())
        return;
    // Passing juce::File() or a relative folder clears the setting.
    if (folder == juce::File() || ! juce::File::isAbsolutePath (folder.getFullPathName()))
        properties->removeValue (keepArchivesFolderKey.toString());
    else
        properties->setValue (keepArchivesFolderKey.toString(), folder.getFullPathName());
}

juce::String AppSettings::getPageBaseUrl() const
{
    auto stored = properties != nullptr ? properties->getValue (pageBaseUrlKey.toString()).trim() : juce::String();
    while (stored.endsWithChar ('/'))
        stored = stored.dropLastCharacters (1);
    return stored.isNotEmpty() ? stored : juce::String (AppInfo::pageBaseUrl);
}
} // namespace varno
