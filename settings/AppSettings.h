#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <optional>

namespace varno
{
/** A run-time on/off switch shared by every copy of the object that holds it. Any thread. */
class SharedSwitch
{
public:
    operator bool() const { return state->load(); }
    SharedSwitch& operator= (bool on)
    {
        state->store (on);
        return *this;
    }

private:
    std::shared_ptr<std::atomic<bool>> state = std::make_shared<std::atomic<bool>> (false);
};

/** The typed accessor over the user's settings file (~/.config/Varno Tavik/Varno Tavik.settings).

    Every getter falls back to its key's default when the key is absent; every setter writes only
    when the new value differs from what the getter returns, so an untouched default never appears
    in the file. The toolkit's settings object locks internally, so any thread may call these.
    Writing never saves at once: the file object saves 3 s after a change, at shutdown, and when it
    is destroyed.

    Copies are cheap and share the settings file object and the `httpLogging` switch: a copy
    handed to work that may outlive its giver (a job's worker) keeps the file object alive when it
    was given as shared. */
class AppSettings
{
public:
    /** Over a file object that copies keep alive. */
    explicit AppSettings (std::shared_ptr<juce::PropertiesFile> propertiesFile);

    /** Over a file object owned elsewhere (or none), which must outlive every copy. */
    explicit AppSettings (juce::PropertiesFile* propertiesFile);

    /** The default library folder, where new installs go: "InstallFolder" when it holds an
        absolute path, else `defaultInstallFolder`. */
    juce::File getInstallFolder() const;
    /** Makes `folder` the default library folder. The other library folders stay listed. */
    void setInstallFolder (const juce::File& folder);

    /** Every library folder sound banks are installed into, the default one first: the install
        folder, then the other folders of "LibraryFolders" in their order, each once (paths compared
        ignoring letter case). Settings written before there were several folders read as the
        install folder alone. */
    juce::Array<juce::File> getLibraryFolders() const;

    /** Stores the library folders, the first being the default ("InstallFolder" follows it, so an
        older client finds its folder). Relative paths and repeats are dropped; an empty list
        changes nothing. Writes only when the list differs from `getLibraryFolders`. */
    void setLibraryFolders (const juce::Array<juce::File>& folders);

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

    /** The download speed limit in MiB/s, 0 for none ("MaxDownloadRate"; absent, negative or
        unreadable text reads as 0). The setter stores values below 0 as 0. */
    double getMaxDownloadRate() const;
    void setMaxDownloadRate (double mebibytesPerSecond);

    /** Other machines on the local network that BitTorrent transfers connect to ("LanPeers"),
        one "host:port" entry each, as written: the stored text split at commas and white space.
        Empty when the key is absent. The setter stores the entries separated by spaces and removes
        the key when there are none. */
    juce::StringArray getLanPeers() const;
    void setLanPeers (const juce::StringArray& entries);

    /** What downloads do on a metered network (a mobile line, a hotspot): wait until the user lets
        them go (`ask`, the default) or go anyway. Stored as "MeteredConnections": "ask" or
        "downloadAnyway"; any other value reads as `ask`. */
    enum class MeteredConnections
    {
        ask,
        downloadAnyway
    };
    MeteredConnections getMeteredConnections() const;
    void setMeteredConnections (MeteredConnections value);

    /** Present (possibly empty) when the key "LoginToken" exists. The token is a secret: never log it. */
    std::optional<juce::String> getLoginToken() const;
    void setLoginToken (const juce::String& token);

    /** Folders searched for an archive before it is fetched ("LocalSources",
        `<LocalSources><Folder path="..."/>...</LocalSources>`), in their order; only absolute paths,
        each once. Empty when the key is absent. The folders are only ever read. */
    juce::Array<juce::File> getLocalSources() const;
    /** Stores the local sources (relative paths and repeats dropped); an empty list removes the key. */
    void setLocalSources (const juce::Array<juce::File>& folders);

    /** The studio mirror's address, under which archives are asked for by their links' file names
        ("MirrorUrl", trimmed); empty when there is none. */
    juce::String getMirrorUrl() const;
    /** Stores the mirror's address; an empty text removes the key. */
    void setMirrorUrl (const juce::String& url);

    /** The folder installed archives are kept in instead of being deleted ("KeepArchivesFolder",
        an absolute path); an empty File when archives are not kept. */
    juce::File getKeepArchivesFolder() const;
    /** Stores the folder; an empty File (or a relative path) removes the key. */
    void setKeepArchivesFolder (const juce::File& folder);

    /** The store page's base address: "PageBaseUrl" when set (without a trailing slash), else the
        built-in address. */
    juce::String getPageBaseUrl() const;

    juce::PropertiesFile* getPropertiesFile() const { return properties.get(); }

    /** Run-time switch for the HTTP debug lines of downloads started afterwards; never stored. */
    SharedSwitch httpLogging;

private:
    std::shared_ptr<juce::PropertiesFile> properties;
};

/** Edits of a list of library folders (the default one first), as Preferences and tavik-tool make
    them; paths are compared ignoring letter case. Each returns false and leaves the list as it is
    when the edit does not apply: adding a folder already listed (or a relative path), removing one
    that is not listed or the only one, making default one that is not listed. */
bool addLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder);
bool removeLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder);
bool makeDefaultLibraryFolder (juce::Array<juce::File>& folders, const juce::File& folder);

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
