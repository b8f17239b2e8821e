/*
 * Keeps an index of the sound-bank containers in each library folder. The index is stored under
 * the application folder, in a file named by the MD5 hex of the folder's path, so a scan can reuse
 * earlier results and still report a folder whose drive is away. readFolderIndex loads the current
 * encoded form, or else converts the earlier XML form once and writes it back; writeFolderIndex
 * replaces the file atomically and then removes the XML copy. During a scan, StoredContainers
 * indexes a loaded index by name, and lookAtContainer keeps a stored entry only while size,
 * modification time and inode all match, leaving identifyContainer to read the others.
 * folderPresence uses the stored mount point to tell present, offline and never-seen folders
 * apart.
 */
#include "installed/LibraryIndex.h"

#include "installed/FolderIndexFormat.h"
#include "installed/FolderWalk.h"
#include "installed/SoundBankFolders.h"
#include "installed/ZybContainer.h"
#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "platform/SpecialFolders.h"
#include "platform/Volume.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>

namespace varno::installed
{
namespace
{
const char* formatName (IndexedContainer::Format format)
{
    switch (format)
    {
        case IndexedContainer::Format::foreign: return "foreign";
        case IndexedContainer::Format::older: return "older";
        case IndexedContainer::Format::current: return "current";
        case IndexedContainer::Format::unknown: break;
    }
    return "unknown";
}

// Reverses formatName over the three named formats; any other text, including "unknown" or an
// empty attribute, gives unknown, which identifyContainer then reads.
IndexedContainer::Format formatNamed (const juce::String& name)
{
    for (auto format :
         { IndexedContainer::Format::foreign, IndexedContainer::Format::older, IndexedContainer::Format::current })
        if (name == formatName (format))
            return format;
    return IndexedContainer::Format::unknown;
}

juce::File indexFolder()
{
    return platform::applicationFolder().getChildFile ("LibraryIndex");
}

// The MD5 of the UTF-8 path gives one fixed-length name per path text, so two spellings of one
// folder get two indexes.
juce::String indexName (const juce::File& folder)
{
    return juce::MD5 (folder.getFullPathName().toUTF8()).toHexString();
}

/** Where the earlier form of the index, XML, was kept. */
juce::File earlierIndexFile (const juce::File& folder)
{
    return indexFolder().getChildFile (indexName (folder) + ".xml");
}

std::optional<FolderIndex> readEarlierIndex (const juce::File& file)
{
    // nullopt when the file is missing, does not parse, or its root tag is not LibraryFolder.
    const auto xml = juce::parseXMLIfTagMatches (file, "LibraryFolder");
    if (xml == nullptr)
        return std::nullopt;

    FolderIndex index;
    const auto path = xml->getStringAttribute ("path");
    // A relative path gives an empty File, which then fails the folder check in readFolderIndex.
    index.folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    index.mountPoint = xml->getStringAttribute ("mountPoint");
    index.volume = xml->getStringAttribute ("volume");
    index.seen = juce::Time::fromISO8601 (xml->getStringAttribute ("seen"));
    for (const auto* entry : xml->getChildWithTagNameIterator ("Container"))
    {
        IndexedContainer container;
        container.name = entry->getStringAttribute ("name");
        // Entries whose names isIndexedName rejects are dropped.
        if (! isIndexedName (container.name))
            continue;
        // Missing or non-numeric numbers read as 0.
        container.size = entry->getStringAttribute ("size").getLargeIntValue();
        container.modified = entry->getStringAttribute ("modified").getLargeIntValue();
        container.inode = entry->getStringAttribute ("inode").getLargeIntValue();
        container.format = formatNamed (entry->getStringAttribute ("format"));
        container.version = entry->getStringAttribute ("version");
        container.damaged = entry->getBoolAttribute ("damaged", false);
        index.containers.push_back (container);
    }
    return index;
}

/** `before` (what the index recorded of the name, if anything) when `facts` (nothing: the file
    could not be looked at) say it is still the same file, else what the file system says now. */
IndexedContainer compareWithStored (const char* name, const walk::FileFacts* facts, const IndexedContainer* before)
{
    // With no facts, now keeps its default size, time and inode, and a stored entry matches it
    // only if it recorded the same values.
    IndexedContainer now;
    if (facts != nullptr)
    {
        now.size = facts->size;
        now.modified = facts->modified;
        now.inode = facts->index;
    }
    // All three must be equal; a rewrite in place can keep the inode and the size, leaving the
    // modification time to tell it apart.
    if (before != nullptr && before->size == now.size && before->modified == now.modified && before->inode == now.inode)
        return *before;
    // On a mismatch, only the name and the new facts are set, so the file is looked at again.
    now.name = juce::String (juce::CharPointer_UTF8 (name));
    return now;
}
} // namespace

const IndexedContainer* FolderIndex::find (const juce::String& name) const
{
    const auto hit =
        std::find_if (containers.begin(), containers.end(), [&] (const IndexedContainer& c) { return c.name == name; });
    return hit != containers.end() ? &*hit : nullptr;
}

juce::File folderIndexFile (const juce::File& folder)
{
    return indexFolder().getChildFile (indexName (folder) + ".index");
}

std::optional<FolderIndex> readFolderIndex (const juce::File& folder)
{
    std::optional<FolderIndex> index;
    // The current form wins, and the XML form is read only when no current file loads.
    if (juce::MemoryBlock bytes; folderIndexFile (folder).loadFileAsData (bytes))
    {
        index = decodeFolderIndex (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    else if (const auto earlier = earlierIndexFile (folder); earlier.existsAsFile())
    {
        index = readEarlierIndex (earlier);
        // The converted index is stored again only when it names this very folder;
        // writeFolderIndex then deletes the XML file.
        if (index.has_value() && index->folder == folder)
            writeFolderIndex (*index);
    }
    // The path text must match exactly; an index for another folder is rejected, and on a match
    // the caller's File replaces the stored one.
    if (! index.has_value() || index->folder.getFullPathName() != folder.getFullPathName())
        return std::nullopt;
    index->folder = folder;
    return index;
}

bool writeFolderIndex (const FolderIndex& index)
{
    // The index folder is created private first; if that fails, nothing is written.
    if (! platform::createPrivateFolder (indexFolder()))
        return false;
    const auto file = folderIndexFile (index.folder);
    const auto bytes = encodeFolderIndex (index);
    // The temporary name joins the index stem, the process id and a random number in hex, e.g.
    // "ab_temp1234-1f", so processes writing at once use different names.
    const bool written = platform::replaceFileAtomically (file, bytes.data(), bytes.size(),
                                                          [&file] (int random)
                                                          {
                                                              return file.getFileNameWithoutExtension() + "_temp"
                                                                     + juce::String (platform::currentProcessId()) + "-"
                                                                     + juce::String::toHexString (random);
                                                          });
    if (written)
        earlierIndexFile (index.folder).deleteFile();
    return written;
}

void forgetFolderIndex (const juce::File& folder)
{
    folderIndexFile (folder).deleteFile();
    earlierIndexFile (folder).deleteFile();
}

StoredContainers::StoredContainers (const FolderIndex* index)
{
    if (index == nullptr)
        return;
    byName.reserve (index->containers.size());
    for (const auto& container : index->containers)
    {
        // The views point into each container's own string, so byName is valid only while index
        // lives and its containers stay unchanged.
        const auto* name = container.name.toRawUTF8();
        byName.emplace (std::string_view (name, std::strlen (name)), &container); // the first of a name
    }
}

const IndexedContainer* StoredContainers::find (std::string_view name) const
{
    const auto hit = byName.find (name);
    return hit != byName.end() ? hit->second : nullptr;
}

IndexedContainer lookAtContainer (const juce::File& file, const StoredContainers& stored)
{
    // The name is the part after the last separator, or the whole path when there is none.
    const auto* path = file.getFullPathName().toRawUTF8();
    const auto* slash = std::strrchr (path, walk::separator);
    walk::FileFacts facts;
    const bool found = walk::readFileFacts (path, facts);
    const auto* name = slash != nullptr ? slash + 1 : path;
    return compareWithStored (name, found ? &facts : nullptr, stored.find (name));
}

IndexedContainer lookAtContainer (const walk::FolderFacts& folder, const char* name, const IndexedContainer* stored)
{
    walk::FileFacts facts;
    // The facts come from a folder that was already listed, not from a new look at the path.
    const bool found = folder.read (name, facts);
    return compareWithStored (name, found ? &facts : nullptr, stored);
}

void identifyContainer (IndexedContainer& container, const juce::File& file)
{
    // Entries kept from the index are not read again.
    if (container.format != IndexedContainer::Format::unknown)
        return;
    if (isZybVersion2 (file))
    {
        // A manifest naming no version leaves the text as it is: the sentinel is no version.
        const juce::String none ("\n");
        // readManifestVersion leaves the text untouched when no version is named, and a newline is
        // never a real version, so it stands for that case and yields an empty version.
        auto version = none;
        readManifestVersion (file, version);
        container.version = version == none ? juce::String() : version;
        container.format = IndexedContainer::Format::current;
    }
    else
    {
        // Not version 2: version 1 counts as older, anything else as foreign, and neither gets a
        // version.
        container.format = isZybVersion1 (file) ? IndexedContainer::Format::older : IndexedContainer::Format::foreign;
    }
}

FolderIndex folderIndexOf (const juce::File& folder, std::vector<IndexedContainer> containers)
{
    FolderIndex index;
    index.folder = folder;
    // The mount point and volume label let folderPresence and the offline log line later tell
    // where the folder was.
    index.mountPoint = platform::mountPointOf (folder).getFullPathName();
    index.volume = platform::volumeLabel (folder);
    index.seen = juce::Time::getCurrentTime();
    index.containers = std::move (containers);
    return index;
}

// The list is rebuilt from the files found now, so entries for files that are gone drop out, and
// each file keeps its stored entry while unchanged.
FolderIndex indexFolderNow (const juce::File& folder, const std::optional<FolderIndex>& stored)
{
    std::vector<IndexedContainer> containers;
    const StoredContainers known (stored.has_value() ? &*stored : nullptr);
    for (const auto& file : findSoundBankFiles ({ { folder, false } }))
        containers.push_back (lookAtContainer (file, known));
    return folderIndexOf (folder, std::move (containers));
}

FolderPresence folderPresence (const juce::File& folder, const std::optional<FolderIndex>& index)
{
    if (folder.isDirectory())
    {
        // The volume the folder was seen on is gone when the path now lies on a volume mounted
        // above that one's mount point.
        const auto mountPointNow = platform::mountPointOf (folder);
        // E.g. the index stored /mnt/drive; after an unmount the path lies on the file system
        // mounted at /, a parent of /mnt/drive, so the folder counts as offline.
        const bool volumeGone = index.has_value() && index->mountPoint.isNotEmpty()
                                && juce::File (index->mountPoint) != mountPointNow
                                && juce::File (index->mountPoint).isAChildOf (mountPointNow);
        return volumeGone ? FolderPresence::offline : FolderPresence::present;
    }
    // A missing folder with an index is offline; without one it was never seen, and a first
    // install may create it.
    return index.has_value() ? FolderPresence::offline : FolderPresence::unseen;
}
} // namespace varno::installed
