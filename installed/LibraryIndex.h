#pragma once

#include "installed/FolderWalk.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varno::installed
{
/** What the client last saw of one container in a library folder. `size`, `modified` (nanoseconds
    since 1970) and `inode` tell whether the file is still the one that was looked at. */
struct IndexedContainer
{
    juce::String name;
    juce::int64 size = 0;
    juce::int64 modified = 0;
    juce::int64 inode = 0;
    enum class Format
    {
        unknown, // not looked at yet
        foreign,
        older,  // begins with "VrnFS": counts, without a version
        current // begins with "ZYB2"
    } format = Format::unknown;
    juce::String version; // the manifest's content version; empty when it names none
    bool damaged = false; // its body does not match the digest in its header

    bool operator== (const IndexedContainer& o) const
    {
        return name == o.name && size == o.size && modified == o.modified && inode == o.inode && format == o.format
               && version == o.version && damaged == o.damaged;
    }
};

/** The client's record of one library folder, kept while the folder is listed so that its banks
    can still be reported when its drive is not there: the volume it lay on and the containers it
    held when it was last seen.

    One file per folder, `LibraryIndex/<MD5 of the path>.index` in the client's settings folder
    (folder 0700, file 0600), replaced atomically, in the form FolderIndexFormat.h describes. An
    index of the earlier form, `LibraryIndex/<MD5 of the path>.xml`, is read once and stored again
    in the current form:

        <LibraryFolder path="/media/banks/Varno" mountPoint="/media/banks" volume="Banks" seen="ISO 8601">
          <Container name="Strings.zyb" size="..." modified="..." inode="..." format="current"
                     version="1.2.0" damaged="0"/>
        </LibraryFolder> */
struct FolderIndex
{
    juce::File folder;
    juce::String mountPoint; // the mount point of the folder's volume when it was seen
    juce::String volume;     // its label, for people
    juce::Time seen;
    std::vector<IndexedContainer> containers; // in name order

    const IndexedContainer* find (const juce::String& name) const;
    bool sameContent (const FolderIndex& o) const
    {
        return folder == o.folder && mountPoint == o.mountPoint && volume == o.volume && containers == o.containers;
    }
};

/** The index file of `folder`. */
juce::File folderIndexFile (const juce::File& folder);

/** The stored index of `folder`; nothing when there is none or it does not read (an index of
    another path, a damaged file). An index of the earlier form is stored again in the current
    form. Never throws; any thread. */
std::optional<FolderIndex> readFolderIndex (const juce::File& folder);

/** Stores the index; false when it could not be written. Any thread; two writers of one folder's
    index leave one of the two whole. */
bool writeFolderIndex (const FolderIndex& index);

/** Deletes the index of `folder`, in either form (the folder left the library). */
void forgetFolderIndex (const juce::File& folder);

/** A stored index's containers by name, for looking at every file of its folder: a folder of
    thousands of containers is looked up once a file, not searched through. */
class StoredContainers
{
public:
    /** Knows nothing when `index` is null. The index must outlive this and stay unchanged (the
        names are looked up where the index holds them). */
    explicit StoredContainers (const FolderIndex* index);
    const IndexedContainer* find (std::string_view name) const;

private:
    std::unordered_map<std::string_view, const IndexedContainer*> byName;
};

/** What the file system says of `file` now (name, size, modification time, inode), with the format,
    version and damage `stored` records for it when it is still the same file. Any thread. */
IndexedContainer lookAtContainer (const juce::File& file, const StoredContainers& stored);

/** `lookAtContainer` of the file `name` directly inside the folder `folder` looks at, given what
    the index recorded of that name (null: nothing). Any thread. */
IndexedContainer lookAtContainer (const walk::FolderFacts& folder, const char* name, const IndexedContainer* stored);

/** Fills in `container`'s format and content version from `file`, unless they are known. Errors
    the container library throws reach the caller. */
void identifyContainer (IndexedContainer& container, const juce::File& file);

/** The index of a present `folder` holding `containers`, with the volume it lies on now. */
FolderIndex folderIndexOf (const juce::File& folder, std::vector<IndexedContainer> containers);

/** The index of a present `folder` made from what lies in it now (its containers, not those of
    its subfolders), carrying over what `stored` knew of files that did not change. Any thread. */
FolderIndex indexFolderNow (const juce::File& folder, const std::optional<FolderIndex>& stored);

/** Whether a library folder is there to be read. */
enum class FolderPresence
{
    present,
    offline, // seen before, and now missing or on another volume than it was (its drive unmounted)
    unseen   // never seen and not there: nothing is known of it
};

/** `folder`'s presence, given its stored index. A folder whose volume was mounted when it was
    seen and whose path now lies on the volume below (an empty mount point left behind) is offline:
    its banks are not taken as gone. */
FolderPresence folderPresence (const juce::File& folder, const std::optional<FolderIndex>& index);
} // namespace varno::installed
