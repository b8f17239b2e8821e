#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno
{
class AppSettings;
}

namespace varno::products
{
/** Where a sound bank's archive comes from, in the order they are tried: a local source folder,
    the studio mirror, the store's own link. */
enum class ArchiveOrigin
{
    store,
    localSource,
    mirror
};

/** What a job has tried of its archive's origins: the one in use, and those whose archive failed
    (a wrong length, a download that broke off, an archive that does not extract or whose
    containers fail their check), which are not tried again. Worker-written. */
struct ArchiveOrigins
{
    ArchiveOrigin current = ArchiveOrigin::store;
    juce::String where; ///< the local source's file or the mirror's link in use, for the log
    bool localSourcesFailed = false;
    bool mirrorFailed = false;
};

/** The places an archive may be found before the store's link: folders the user already holds
    archives in (a USB disk, a NAS, a copied library; the "LocalSources" setting or
    `tavik-tool install --source`), then a studio mirror, any HTTP server that serves archives
    under their links' file names (the "MirrorUrl" setting or `tavik-tool install --mirror`).

    The local folders are only ever read: nothing here, nor in the jobs that use what it finds,
    writes, renames or deletes a file in them. Any thread. */
class ArchiveSources
{
public:
    ArchiveSources (juce::Array<juce::File> localFolders, juce::String mirrorUrl);

    /** The sources the settings name. */
    static ArchiveSources fromSettings (const AppSettings& settings);

    const juce::Array<juce::File>& getLocalFolders() const { return localFolders; }
    bool hasMirror() const { return mirrorUrl.isNotEmpty(); }
    const juce::String& getMirrorUrl() const { return mirrorUrl; }

    /** The first file named `fileName` in the local folders, in their order, that is a file (a
        symbolic link to one counts) of `length` bytes; with `length` below 0 (not known) the
        first file of that name. Nothing when `fileName` is no single safe file name (base/ChildPath),
        or no folder holds such a file. Only looks. */
    std::optional<juce::File> findLocal (const juce::String& fileName, juce::int64 length) const;

    /** The mirror's link for `fileName`: its address, "/" (unless it ends in one) and the name
        with its special characters escaped. Nothing when there is no mirror or `fileName` is no
        single safe file name. */
    std::optional<juce::URL> mirrorLink (const juce::String& fileName) const;

    /** Empty when the mirror's address is usable (http or https); else why it is not. */
    juce::String mirrorError() const;

    /** The local folders as one text for messages ("/media/usb, /mnt/nas"). */
    juce::String describeLocalFolders() const;

private:
    juce::Array<juce::File> localFolders;
    juce::String mirrorUrl;
};
} // namespace varno::products
