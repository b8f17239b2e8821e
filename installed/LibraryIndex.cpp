#include "installed/LibraryIndex.h"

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
} // namespace

const IndexedContainer* FolderIndex::find (const juce::String& name) const
{
    const auto hit =
        std::find_if (containers.begin(), containers.end(), [&] (const IndexedContainer& c) { return c.name == name; });
    return hit != containers.end() ? &*hit : nullptr;
}

juce::File folderIndexFile (const juce::File& folder)
{
    return indexFolder().getChildFile (juce::MD5 (folder.getFullPathName().toUTF8()).toHexString() + ".xml");
}

std::optional<FolderIndex> readFolderIndex (const juce::File& folder)
{
    const auto xml = juce::parseXMLIfTagMatches (folderIndexFile (folder), "LibraryFolder");
    if (xml == nullptr || xml->getStringAttribute ("path") != folder.getFullPathName())
        return std::nullopt;

    FolderIndex index;
    index.folder = folder;
    index.mountPoint = xml->getStringAttribute ("mountPoint");
    index.volume = xml->getStringAttribute ("volume");
    index.seen = juce::Time::fromISO8601 (xml->getStringAttribute ("seen"));
    for (const auto* entry : xml->getChildWithTagNameIterator ("Container"))
    {
        IndexedContainer container;
        container.name = entry->getStringAttribute ("name");
        // Names are plain file names of the folder; anything else is not the client's writing.
        if (container.name.isEmpty() || container.name.containsChar ('/') || container.name == "."
            || container.name == "..")
            continue;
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

bool writeFolderIndex (const FolderIndex& index)
{
    juce::XmlElement xml ("LibraryFolder");
    xml.setAttribute ("path", index.folder.getFullPathName());
    xml.setAttribute ("mountPoint", index.mountPoint);
    xml.setAttribute ("volume", index.volume);
    xml.setAttribute ("seen", index.seen.toISO8601 (true));
    for (const auto& container : index.containers)
    {
        auto* entry = xml.createNewChildElement ("Container");
        entry->setAttribute ("name", container.name);
        entry->setAttribute ("size", juce::String (container.size));
        entry->setAttribute ("modified", juce::String (container.modified));
        entry->setAttribute ("inode", juce::String (container.inode));
        entry->setAttribute ("format", formatName (container.format));
        entry->setAttribute ("version", container.version);
        entry->setAttribute ("damaged", container.damaged ? 1 : 0);
    }

    if (! platform::createPrivateFolder (indexFolder()))
        return false;
    const auto file = folderIndexFile (index.folder);
    const auto text = xml.toString();
    const auto* utf8 = text.toRawUTF8();
    return platform::replaceFileAtomically (file, utf8, std::strlen (utf8),
                                            [&file] (int random)
                                            {
                                                return file.getFileNameWithoutExtension() + "_temp"
                                                       + juce::String (platform::currentProcessId()) + "-"
                                                       + juce::String::toHexString (random);
                                            });
}

void forgetFolderIndex (const juce::File& folder)
{
    folderIndexFile (folder).deleteFile();
}

StoredContainers::StoredContainers (const FolderIndex* index)
{
    if (index == nullptr)
        return;
    byName.reserve (index->containers.size());
    for (const auto& container : index->containers)
        byName.emplace (container.name.toStdString(), &container); // the first of a name, as find's
}

const IndexedContainer* StoredContainers::find (const juce::String& name) const
{
    const auto hit = byName.find (name.toStdString());
    return hit != byName.end() ? hit->second : nullptr;
}

IndexedContainer lookAtContainer (const juce::File& file, const StoredContainers& stored)
{
    IndexedContainer now;
    now.name = file.getFileName();
    walk::FileFacts facts;
    if (walk::readFileFacts (file.getFullPathName().toRawUTF8(), facts))
    {
        now.size = facts.size;
        now.modified = facts.modified;
        now.inode = facts.index;
    }
    if (const auto* before = stored.find (now.name))
        if (before->size == now.size && before->modified == now.modified && before->inode == now.inode)
            return *before;
    return now;
}

void identifyContainer (IndexedContainer& container, const juce::File& file)
{
    if (container.format != IndexedContainer::Format::unknown)
        return;
    if (isZybVersion2 (file))
    {
        // A manifest naming no version leaves the text as it is: the sentinel is no version.
        const juce::String none ("\n");
        auto version = none;
        readManifestVersion (file, version);
        container.version = version == none ? juce::String() : version;
        container.format = IndexedContainer::Format::current;
    }
    else
    {
        container.format = isZybVersion1 (file) ? IndexedContainer::Format::older : IndexedContainer::Format::foreign;
    }
}

FolderIndex folderIndexOf (const juce::File& folder, std::vector<IndexedContainer> containers)
{
    FolderIndex index;
    index.folder = folder;
    index.mountPoint = platform::mountPointOf (folder).getFullPathName();
    index.volume = platform::volumeLabel (folder);
    index.seen = juce::Time::getCurrentTime();
    index.containers = std::move (containers);
    return index;
}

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
        const bool volumeGone = index.has_value() && index->mountPoint.isNotEmpty()
                                && juce::File (index->mountPoint) != mountPointNow
                                && juce::File (index->mountPoint).isAChildOf (mountPointNow);
        return volumeGone ? FolderPresence::offline : FolderPresence::present;
    }
    return index.has_value() ? FolderPresence::offline : FolderPresence::unseen;
}
} // namespace varno::installed
