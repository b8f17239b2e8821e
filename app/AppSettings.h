#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace varno
{
/** The typed accessor over the user's settings file (~/.config/Varno Tavik/Varno Tavik.settings).

    Every getter falls back to its key's default when the key is absent; every setter writes only
    when the new value differs from what the getter returns, so an untouched default never appears
    in the file. The file object is not owned and must outlive this accessor. The toolkit's settings
    object locks internally, so any thread may call these; `httpLogging` is a plain flag written on
    the message thread and read when a download starts. Writing never saves at once: the toolkit
    saves 3 s after a change, at shutdown, and when the file object is destroyed. */
class AppSettings
{
public:
    explicit AppSettings (juce::PropertiesFile* propertiesFile);

    juce::File getInstallFolder() const;
    void setInstallFolder (const juce::File& folder);

    /** The temporary folder: "TmpFolder" when it holds an absolute path, else
        `defaultTmpFolder`. With `withSubFolder`, the download folder inside it,
        "VarnoTavikTempFolder", created (mode 0700, with missing parents; the default temporary
        folder also 0700) before it is returned. A failure to create it is ignored. */
    juce::File getTmpFolder (bool withSubFolder) const;
    void setTmpFolder (const juce::File& folder);

    bool getDirectDownload() const;
    void setDirectDownload (bool value);

    bool getSilentInstall() const;
    void setSilentInstall (bool value);

    bool getAutoInstall() const;
    void setAutoInstall (bool value);

    /** Present (possibly empty) when the key "LoginToken" exists. The token is a secret: never log it. */
    std::optional<juce::String> getLoginToken() const;
    void setLoginToken (const juce::String& token);

    /** The store page's base address: "PageBaseUrl" when set (without a trailing slash), else the
        built-in address. */
    juce::String getPageBaseUrl() const;

    juce::PropertiesFile* getPropertiesFile() const { return properties; }

    /** Run-time switch for the HTTP debug lines of downloads started afterwards; never stored. */
    bool httpLogging = false;

private:
    juce::PropertiesFile* properties;
};

/** The default folders, computed once per process on first use: the install folder
    "VarnoSoundBanks" in the per-user program folder ($XDG_DATA_HOME), the temporary folder
    "Varno Tavik" in the user's cache folder ($XDG_CACHE_HOME). */
juce::File defaultInstallFolder();
juce::File defaultTmpFolder();

/** Name of the download sub-folder inside the temporary folder. */
inline constexpr const char* tmpSubFolderName = "VarnoTavikTempFolder";

/** The options of the user's settings file: XML in the application folder, named after the
    application with the suffix ".settings". */
juce::PropertiesFile::Options settingsFileOptions();

/** Keeps the settings file and its folder readable by their owner only: the file holds the login
    token. Missing files are left alone. */
void restrictSettingsFileAccess (const juce::File& settingsFile);
} // namespace varno
