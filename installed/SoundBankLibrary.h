#pragma once

#include "installed/ProductRecords.h"
#include "installed/SoundBankFolders.h"

#include <vector>

namespace varno::installed
{
/** The installed sound banks as seen from one install folder: the folders the maker's players use
    plus the install folder, searched afresh at every call (nothing is cached). The application's
    settings accessor builds one from its install folder and forwards its sound-bank operations here.
    No shared state; any thread. */
class SoundBankLibrary
{
public:
    explicit SoundBankLibrary (juce::File installFolder);

    /** The folders to search (see `installed::getSoundBankFolders`). */
    std::vector<SoundBankFolder> getSoundBankFolders() const;

    /** Decides for each product whether all its container files were found in the folders: then
        `installed` is true, `paths` holds the files and `installedVersion` the content version of
        the last current-format container that has one ("0.0.0" when none has). Files are looked up
        by exact name; the first one found of a name counts. Files of the older format count without
        a version, foreign files do not count; both are logged as warnings. With `logDetails` the
        folders, the files found and each product's state are logged at info level (a partial
        install as a warning). Errors the container library throws reach the caller. */
    void scanSoundBanks (std::vector<SoundBankProduct>& products, bool logDetails) const;

    /** Deletes, for each name, the first file of exactly that name found in the folders. Failures
        are ignored; nothing is logged. */
    void deleteSoundBanks (const juce::StringArray& fileNames) const;

private:
    juce::File installFolder;
};
} // namespace varno::installed
