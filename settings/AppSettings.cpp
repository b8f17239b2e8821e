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
const juce::Identifier installFolderKey ("InstallFolder");
const juce::Identifier tmpFolderKey ("TmpFolder");
const juce::Identifier directDownloadKey ("DirectDownload");
const juce::Identifier silentInstallKey ("SilentInstall");
const juce::Identifier autoInstallKey ("AutoInstall");
const juce::Identifier maxDownloadRateKey ("MaxDownloadRate");
const juce::Identifier loginTokenKey ("LoginToken");
const juce::Identifier pageBaseUrlKey ("PageBaseUrl");

bool samePath (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

bool readBool (const std::shared_ptr<juce::PropertiesFile>& properties, const juce::Identifier& key, bool fallback)
{
    if (properties == nullptr || ! properties->containsKey (key.toString()))
        return fallback;
    return properties->getValue (key.toString()).getIntValue() != 0;
}
} // namespace

juce::File defaultInstallFolder()
{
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
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

void restrictSettingsFileAccess (const juce::File& settingsFile)
{
    const auto folder = settingsFile.getParentDirectory();
    if (folder.isDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    if (settingsFile.existsAsFile())
        ::chmod (settingsFile.getFullPathName().toRawUTF8(), 0600);
}

AppSettings::AppSettings (std::shared_ptr<juce::PropertiesFile> propertiesFile)
    : properties (std::move (propertiesFile))
{}

AppSettings::AppSettings (juce::PropertiesFile* propertiesFile)
    : properties (std::shared_ptr<juce::PropertiesFile>(), propertiesFile) // shares no ownership
{}

juce::File AppSettings::getInstallFolder() const
{
    const auto stored = properties != nullptr ? properties->getValue (installFolderKey.toString()) : juce::String();
    return juce::File::isAbsolutePath (stored) ? juce::File (stored) : defaultInstallFolder();
}

void AppSettings::setInstallFolder (const juce::File& folder)
{
    if (properties != nullptr && ! samePath (folder, getInstallFolder()))
        properties->setValue (installFolderKey.toString(), folder.getFullPathName());
}

juce::File AppSettings::getTmpFolder (bool withSubFolder) const
{
    const auto stored = properties != nullptr ? properties->getValue (tmpFolderKey.toString()) : juce::String();
    const bool useDefault = ! juce::File::isAbsolutePath (stored);
    const auto folder = useDefault ? defaultTmpFolder() : juce::File (stored);
    if (! withSubFolder)
        return folder;

    // The default folder is the user's own; a folder the user chose is used as it is. The
    // download folder inside either is private to the user.
    if (useDefault)
        platform::createPrivateFolder (folder);
    const auto sub = folder.getChildFile (tmpSubFolderName);
    platform::createPrivateFolder (sub);
    return sub;
}

void AppSettings::setTmpFolder (const juce::File& folder)
{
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
    return std::isfinite (value) ? std::max (value, 0.0) : 0.0;
}

void AppSettings::setMaxDownloadRate (double mebibytesPerSecond)
{
    const auto value = std::isfinite (mebibytesPerSecond) ? std::max (mebibytesPerSecond, 0.0) : 0.0;
    if (properties != nullptr && value != getMaxDownloadRate())
        properties->setValue (maxDownloadRateKey.toString(), value);
}

std::optional<juce::String> AppSettings::getLoginToken() const
{
    if (properties == nullptr || ! properties->containsKey (loginTokenKey.toString()))
        return std::nullopt;
    return properties->getValue (loginTokenKey.toString());
}

void AppSettings::setLoginToken (const juce::String& token)
{
    if (properties != nullptr)
        properties->setValue (loginTokenKey.toString(), token);
}

juce::String AppSettings::getPageBaseUrl() const
{
    auto stored = properties != nullptr ? properties->getValue (pageBaseUrlKey.toString()).trim() : juce::String();
    while (stored.endsWithChar ('/'))
        stored = stored.dropLastCharacters (1);
    return stored.isNotEmpty() ? stored : juce::String (AppInfo::pageBaseUrl);
}
} // namespace varno
