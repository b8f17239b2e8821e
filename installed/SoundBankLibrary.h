#pragma once

#include "installed/LibraryIndex.h"
#include "installed/ProductRecords.h"
#include "installed/SoundBankFolders.h"

#include <vector>

namespace varno::installed
{
/** The installed sound banks as seen from the library folders (where the client installs, the
    default one first) and the folders the maker's players use, searched afresh at every call.

    Each library folder has an index in the client's settings folder (LibraryIndex.h): what the
    folder held when it was last seen. A folder that is there refreshes its index; a folder that
    was seen before and is not there now (its drive unmounted, a share gone) is offline: its banks
    are reported from the index, with `offline` set, and nothing in it is created, written or
    deleted. A folder never seen and not there is passed over. No shared state; any thread. */
class SoundBankLibrary
{
public:
    /** One library folder. */
    explicit SoundBankLibrary (juce::File installFolder);

    /** The library folders, the default one first (AppSettings::getLibraryFolders). */
    explicit SoundBankLibrary (juce::Array<juce::File> libraryFolders);

    /** The folders to search (see `installed::getSoundBankFolders`). */
    std::vector<SoundBankFolder> getSoundBankFolders() const;

    /** Decides for each product whether all its container files are there. Files are looked up by
        exact name. When one folder holds them all, that folder's copy counts; when several do, the
        one with the newest version counts and the others are logged. Otherwise the first file of
        each name found in any folder counts, as the players load them. Failing that, a bank whose
        files all lay in an offline folder is reported from its index: `installed` and `offline`
        set, `folder` and `paths` where it was last seen.

        An installed bank has `paths` (the files), `installedVersion` (the content version of its
        last current-format container that has one, "0.0.0" when none has) and `folder` (the folder
        holding its first file). Files of the older format count without a version; foreign files
        and containers found damaged when their folder was adopted do not count; both are logged as
        warnings. With `logDetails` the folders, the files found and each product's state are
        logged at info level (a partial install as a warning). Errors the container library throws
        reach the caller. */
    void scanSoundBanks (std::vector<SoundBankProduct>& products, bool logDetails) const;

    /** Deletes the files of the bank made of `fileNames` as the scan reports it (or, when it is
        not complete anywhere, the first file of each name found). Failures to delete are ignored;
        nothing is logged. Throws std::runtime_error (`offlineFolderError`) when the bank is in an
        offline folder: nothing is deleted then. */
    void deleteSoundBanks (const juce::StringArray& fileNames) const;

    /** A library folder and what the client knows of it. */
    struct FolderState
    {
        juce::File folder;
        bool isDefault = false;
        FolderPresence presence = FolderPresence::unseen;
        juce::String volume;        // its label, or where it was last seen
        juce::int64 freeBytes = -1; // -1 when it is not there
        int containers = 0;         // counted now when present, from the index when offline
        int damaged = 0;
    };

    /** Every library folder in order, with its presence, volume, free space and containers. A
        present folder's index is refreshed. Any thread. */
    std::vector<FolderState> describeLibraryFolders() const;

private:
    void scan (std::vector<SoundBankProduct>& products, bool logDetails, bool logCopies) const;

    juce::Array<juce::File> libraryFolders;
};

/** The error text for a job or a deletion that would write to `folder` while it is offline;
    empty when the folder is there or was never seen. */
juce::String offlineFolderError (const juce::File& folder);

/** -1, 0 or 1 as version `a` is older than, the same as or newer than `b`: dotted numbers compared
    part by part, a missing part counting as 0 ("1.2" equals "1.2.0"). */
int compareVersions (const juce::String& a, const juce::String& b);
} // namespace varno::installed
