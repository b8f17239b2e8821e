#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <vector>

namespace varno
{
class AppSettings;
}

namespace varno::support
{
/** Where the application's log lives: the application folder + the application name + ".log". */
juce::File logFile();

/** The log's one backup, named as the rotating log names it: "Varno Tavik.1.log" beside the log. */
juce::File logBackupFile();

/** What a support bundle is made from. */
struct BundleSources
{
    juce::File logFile;         ///< the log; its backup is looked for beside it
    juce::File logBackupFile;   ///< the log's backup
    juce::File settingsFile;    ///< the user's settings file
    juce::File installFolder;   ///< the install folder in use
    juce::File temporaryFolder; ///< the temporary folder in use (without the download sub-folder)

    /** Texts that must not appear in the bundle, besides the login token of the settings file:
        the token as a running application holds it, which may not be written to the file yet. */
    juce::StringArray secrets;
};

/** The sources of the user whose settings these are: the log files, the settings file, the
    folders the settings name and their login token. Any thread. */
BundleSources sourcesOf (const AppSettings& settings);

/** One file of a bundle: its name inside the bundle's folder and its bytes. */
struct BundlePart
{
    juce::String name;
    juce::MemoryBlock bytes;
};

/** The text that stands for a secret in a bundle. */
inline constexpr const char* redactedText = "<redacted>";

/** The files of a support bundle, read now, in this order:

        index.txt             what the bundle holds and what was not there
        system.txt            the start line's facts of this machine, and when the bundle was made
        Varno Tavik.log       the log and its backup, when they exist, with every "token=" parameter
        Varno Tavik.1.log     hidden and every secret replaced
        Varno Tavik.settings  the settings file with the "LoginToken" value replaced by "<redacted>";
                              left out (and said so in the index) when it is not a settings file
        registry.txt          the registry store's keys of the maker's products: the keys of the
                              players' preferences with their whole vendor key, and the Uninstall
                              entries whose publisher is the maker, with every value
        installed.txt         the folders a products scan searches, every container found there
                              (size, format, content version; integrity is not checked) and staging
                              folders of installs cut short
        disk-space.txt        free and total bytes of the install and temporary folders' volumes

    Every part (its bytes, NULs and all) has each secret replaced by "<redacted>" in every form it
    may be written in (see `writtenForms` in SecretRedactor.h), when 6 characters or longer (shorter
    texts would replace ordinary words): the stored login token, `sources.secrets`, and the values
    of the maker's registry keys that look like serials or keys, which registry.txt shows as
    "<redacted>" whatever their length. The work grows with the size of the parts only. Reading is
    best effort: a source that cannot be read is named in the index instead. Errors the container
    library throws while versions are read become a note on that container's line. When `stop` is
    given and is set meanwhile, throws std::runtime_error "stopped". Any thread; reads the registry
    store, the folders and the containers (read-only). */
std::vector<BundlePart> collectSupportBundle (const BundleSources& sources, juce::Time now,
                                              const std::atomic<bool>* stop = nullptr);

/** Writes the parts as a gzip-compressed tar archive to `destination`, inside one folder named
    "varno-tavik-support-<yyyymmdd-hhmmss>". The archive is written to a temporary file of mode
    0600 beside `destination`, flushed and renamed over it, so `destination` is 0600 and never
    seen half written. Throws std::runtime_error "Cannot write the support bundle <path>: <reason>"
    (the system's reason, or "stopped" when `stop` was set meanwhile), leaving nothing behind.
    Any thread. */
void writeSupportBundle (const juce::File& destination, const std::vector<BundlePart>& parts, juce::Time now,
                         const std::atomic<bool>* stop = nullptr);

/** collectSupportBundle, then writeSupportBundle; a stop ends either with the error of
    writeSupportBundle. */
void writeSupportBundle (const juce::File& destination, const BundleSources& sources,
                         const std::atomic<bool>* stop = nullptr);

/** The file name a bundle is offered under: "varno-tavik-support-<yyyy-mm-dd>.tar.gz". */
juce::String defaultBundleFileName (juce::Time day);

/** `text` with every `secrets` entry (in its written forms, see collectSupportBundle) replaced by
    "<redacted>". */
std::string redactSecrets (const std::string& text, const juce::StringArray& secrets);
} // namespace varno::support
