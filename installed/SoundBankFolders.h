#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::installed
{
/** A folder where the maker's players look for sound banks. */
struct SoundBankFolder
{
    juce::File folder;
    bool recursive = false; // search its subfolders too

    bool operator== (const SoundBankFolder& other) const
    {
        return folder == other.folder && recursive == other.recursive;
    }
};

/** The registry keys of the two players whose value "SoundBanksFolders" lists their folders, in the
    order they are read (each ends with a backslash; the value name follows directly). */
extern const char* const quenraPreferencesKey; // "HKEY_CURRENT_USER\SOFTWARE\com.varnoaudio\Quenra\"
extern const char* const kelvraPreferencesKey; // "HKEY_CURRENT_USER\SOFTWARE\net.varno\Kelvra\"

/** Decodes the raw bytes of a registry value that holds text in one of two forms: taken as UTF-16
    little-endian units, when every unit's high byte is 0 the low bytes are an 8-bit text (UTF-8,
    or as its byte-order mark says); otherwise the value is UTF-16 up to its terminating zero. Low
    bytes that are not valid UTF-8 are read as UTF-16 as well (a plain UTF-16 text whose characters
    all lie below 256, such as "C:\Users\José"). */
juce::String decodeRegistryText (const juce::MemoryBlock& bytes);

/** Appends the folders of the value "SoundBanksFolders" under `keyPath` (a key path ending with a
    backslash), read from the registry store as raw bytes: an XML document whose root's child
    elements each give one folder in their attributes "path" and "recursive". A missing value, text
    that does not parse, or a path that is not absolute adds nothing (a missing or relative "path"
    gives an empty folder). Never throws; any thread. */
void readSoundBankFolders (const juce::String& keyPath, std::vector<SoundBankFolder>& folders);

/** The folders to search: the first player's folders as listed, then the library folders (not
    recursive, the default one first), then the second player's folders merged in: a folder
    already listed becomes recursive when either entry is, any other is appended. Never throws;
    any thread. */
std::vector<SoundBankFolder> getSoundBankFolders (const juce::Array<juce::File>& libraryFolders);
std::vector<SoundBankFolder> getSoundBankFolders (const juce::File& installFolder);

/** The name of the hidden folder, inside a folder that sound banks are installed into, where an
    install extracts and checks its containers before it moves them into place (".varno-staging").
    Nothing inside such a folder counts as installed. */
extern const char* const stagingFolderName;

/** Searches the folders in order for files (hidden ones included) whose name ends with ".zyb" in
    any letter case, in their subfolders too when recursive. Symbolic links to files and folders are
    followed, except a link to a folder that is already being searched (a cycle). Staging folders
    (`stagingFolderName`) are never searched. Entries of a folder are visited in case-insensitive
    name order, a subfolder's files where it appears. Unreadable folders are skipped. Any thread. */
juce::Array<juce::File> findSoundBankFiles (const std::vector<SoundBankFolder>& folders);

/** The staging folders (`stagingFolderName`) that lie directly in the folders, or anywhere below
    a recursive one, searched as `findSoundBankFiles` searches. Any thread. */
juce::Array<juce::File> findStagingFolders (const std::vector<SoundBankFolder>& folders);
} // namespace varno::installed
