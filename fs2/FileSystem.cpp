#include "fs2/FileSystem.h"

#include "fs2/CryptedOutputStream.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/Header.h"
#include "fs2/NameField.h"
#include "fs2/ObjectFactory.h"
#include "fs2/RecordStream.h"

#include <cstring>

namespace varno::fs2
{
namespace
{
constexpr juce::uint64 noId = HandleBase::noId;
} // namespace

FileSystem::FileSystem (const juce::File& file, OpenMode openMode, const varno::NameCipherOptions& options)
    : FileSystemBase (file, openMode), nameCipherOptions (options)
{
    header = Handle<Header> (this, 0);

    if (openProblem.isNotEmpty())
    {
        header.release();
        return;
    }

    if (mode == OpenMode::create)
    {
        startNewContainer (path.getFileNameWithoutExtension().substring (0, 255));
        return;
    }

    auto* loaded = header.get();

    if (loaded == nullptr)
    {
        // A damaged container is never replaced by an empty one: only OpenMode::create makes one.
        openProblem = path.getFullPathName() + ": not a .zyb container, or its header is damaged";
        output.reset();
        header.release();
        return;
    }

    if (! readOnly && (loaded->version < 2 || loaded->version > currentVersion))
    {
        openProblem = path.getFullPathName() + ": the format version " + juce::String (loaded->version)
                      + " is not one this library writes";
        output.reset();
    }
    else if (! readOnly && ! regionsReachEndOffset (loaded->endOffset))
    {
        // Allocating from a damaged end would grow the file without bound, or write over records.
        openProblem = path.getFullPathName() + ": the end offset " + juce::String (loaded->endOffset)
                      + " lies outside the container's regions; not opening it for writing";
        output.reset();
        header.release();
        return;
    }

    setRegionsEnd (loaded->endOffset);
    openedVersion = loaded->version;
    namesEncrypted = loaded->namesEncrypted;
    nameCrypter = makeNameCrypter (loaded->name, loaded->version);
}

FileSystem::FileSystem (const juce::File& file, const juce::String& containerName, bool encryptNames,
                        const varno::NameCipherOptions& options)
    : FileSystemBase (file, OpenMode::create), nameCipherOptions (options)
{
    namesEncrypted = encryptNames;

    if (openProblem.isEmpty())
        startNewContainer (containerName);
}

bool FileSystem::regionsReachEndOffset (juce::int64 endOffset)
{
    // Regions follow one another from regionsStart, each an int64 length and that many bytes; only
    // the last may run past the end of the file (its record is shorter than its region).
    auto* in = getInputStream();
    const auto fileLength = getFileLength();

    if (in == nullptr || endOffset < regionsStart)
        return false;

    for (auto position = regionsStart; position != endOffset;)
    {
        if (position > endOffset - lengthPrefixSize || position > fileLength - lengthPrefixSize
            || ! in->setPosition (position))
            return false;

        const auto length = in->readInt64();

        if (length < 0 || length > endOffset - position - lengthPrefixSize)
            return false;

        position += lengthPrefixSize + length;
    }

    return true;
}

void FileSystem::startNewContainer (const juce::String& name)
{
    header.release();

    auto made = std::make_unique<Header> (*this);
    made->name = name;
    made->endOffset = regionsStart;
    setRegionsEnd (regionsStart);
    header = adopt<Header> (0, std::move (made));
    openedVersion = currentVersion;

    auto* head = header.get();
    nameCrypter = makeNameCrypter (head->name, currentVersion);
    head->namesEncrypted = namesEncrypted;

    const auto rootId = allocate (Directory::recordSize);
    auto root = std::make_unique<Directory> (*this, "Root");
    root->createIndex();
    head->rootDirectory = adopt<Directory> (rootId, std::move (root));
}

std::shared_ptr<varno::Crypter> FileSystem::makeNameCrypter (const juce::String& name, int version) const
{
    return varno::makeNameCrypter (name, version, nameCipherOptions);
}

FileSystem::~FileSystem()
{
    close();
}

bool FileSystem::close (juce::StringArray* problems)
{
    if (closed.has_value())
        return *closed;

    // Measured while the records are at hand; only what this session changed can have grown.
    std::optional<SpaceUse> space;

    if (output != nullptr && changed && getVersion() >= currentVersion)
        space = measureSpace();

    closed = closeFile (problems);

    if (*closed && space.has_value() && space->regions > space->used
        && (double) (space->regions - space->used) > compactionSlack * (double) space->regions)
        rewriteWithoutUnusedRegions (problems);

    dataCrypter.reset();
    nameCrypter.reset();
    return *closed;
}

bool FileSystem::closeFile (juce::StringArray* problems)
{
    header.release();

    // Objects still loaded now hold one another in a circle (a damaged container can make its
    // records refer back to an ancestor): let go of their handles so that they are freed, and
    // written back in a writable container, like everything else.
    for (int pass = 0; pass < 4; ++pass)
    {
        std::vector<std::shared_ptr<FileObject>> stillLive;

        {
            const std::lock_guard<std::mutex> guard (objectLock);

            for (auto& [id, weak] : liveObjects)
                if (auto object = weak.lock())
                    stillLive.push_back (std::move (object));
        }

        if (stillLive.empty())
            break;

        for (auto& object : stillLive)
            object->unloadHandles();
    }

    std::unordered_map<juce::uint64, std::unique_ptr<FileObject>> cached;

    {
        const std::lock_guard<std::mutex> guard (objectLock);
        liveObjects.clear();
        cached.swap (cachedObjects);
    }

    cached.clear();
    bool written = true;

    // A container that nothing changed keeps every byte, its checksum included (a damaged one
    // must not be given the checksum of its damage).
    if (output != nullptr && changed)
    {
        output->flush();

        if (checksumOnClose)
        {
            const auto digest = computeChecksum();
            written = digest.getSize() == (size_t) Header::checksumSize && output->setPosition (Header::checksumOffset)
                      && output->write (digest.getData(), digest.getSize());
            output->sync();
        }
        else
        {
            output->flush(); // writeChecksum forces the whole file to the disk
        }

        written = written && ! output->hasFailed();

        if (! written && problems != nullptr)
            problems->add (path.getFullPathName() + ": could not be written completely");
    }

    closeStreams();
    return written;
}

bool FileSystem::isValid()
{
    auto* head = header.get();
    return head != nullptr && head->version > 1 && head->version <= 3 && (readOnly || output != nullptr);
}

int FileSystem::getVersion() const
{
    if (! header.isNull())
        if (auto loaded = header.getObject())
            if (auto* head = dynamic_cast<Header*> (loaded.get()))
                return head->version;

    // While closing, the header has been let go but the records written after it keep its version.
    return openedVersion != 0 ? openedVersion : currentVersion;
}

Handle<Directory> FileSystem::getRootDirectory()
{
    auto* head = header.get();

    if (head == nullptr)
        return {};

    // Resolved in the header itself, so the root directory stays loaded while the container is open.
    head->rootDirectory.resolve();
    return head->rootDirectory;
}

std::shared_ptr<FileObject> FileSystem::load (juce::uint64 id)
{
    {
        const std::lock_guard<std::mutex> guard (objectLock);

        if (const auto live = liveObjects.find (id); live != liveObjects.end())
            if (auto shared = live->second.lock())
                return shared;

        if (readOnly)
        {
            if (auto cached = cachedObjects.find (id); cached != cachedObjects.end())
            {
                auto* object = cached->second.release();
                cachedObjects.erase (cached);
                ++loadCount;
                std::shared_ptr<FileObject> shared (object, [this, id] (FileObject* o) { releaseObject (id, o); });
                liveObjects[id] = shared;
                return shared;
            }
        }
    }

    auto* in = getInputStream();
    const auto length = getFileLength();

    if (in == nullptr || id >= (juce::uint64) length || ! in->setPosition ((juce::int64) id))
        return {};

    auto made = ObjectFactory::instance().create (*in, getVersion(), *this);

    if (made == nullptr)
        return {};

    // The whole record in one read; its fields are then parsed from memory.
    const auto start = (juce::int64) id + 4;
    RecordStream record (*in, start,
                         (int) std::min<juce::int64> (ObjectFactory::capacityAfterTag (made->typeTag), length - start));

    if (! made->read (record))
        return {};

    // What a writable container needs to tell, when the object is let go, whether it changed.
    if (! readOnly)
        made->loadedImage = RecordImage::of (*made);

    ++loadCount;
    ++recordsReadCount;
    return enterLive (id, std::move (made));
}

std::shared_ptr<FileObject> FileSystem::enterLive (juce::uint64 id, std::unique_ptr<FileObject> made)
{
    made->id = id;
    std::shared_ptr<FileObject> result, displaced;

    {
        const std::lock_guard<std::mutex> guard (objectLock);
        auto& slot = liveObjects[id];
        displaced = slot.lock();

        // Another reader loaded the same record meanwhile: share its object. A writable container
        // has one user, so there a newly made object always takes the id.
        if (displaced != nullptr && readOnly)
        {
            result.swap (displaced);
        }
        else
        {
            result =
                std::shared_ptr<FileObject> (made.release(), [this, id] (FileObject* o) { releaseObject (id, o); });
            slot = result;
        }
    }

    return result; // `made` and `displaced` go after the lock is let go
}

void FileSystem::releaseObject (juce::uint64 id, FileObject* object)
{
    std::unique_ptr<FileObject> doomed (object);

    {
        const std::lock_guard<std::mutex> guard (objectLock);

        if (const auto live = liveObjects.find (id); live != liveObjects.end() && live->second.expired())
            liveObjects.erase (live);

        if (readOnly)
        {
            if (! header.isNull() && header.getObject() != nullptr && cachedObjects.count (id) == 0)
                cachedObjects[id] = std::move (doomed);

            return; // anything not cached is destroyed after the lock is let go
        }
    }

    // An object loaded from its record and not changed since is in the file already (but for the
    // filler of its name fields, which need not be drawn anew).
    if (doomed->loadedImage.has_value() && *doomed->loadedImage == RecordImage::of (*doomed))
        return;

    // Records live inside the regions; one said to lie beyond them is not written anywhere.
    if (output != nullptr && id < (juce::uint64) getRegionsEnd())
    {
        changed = true;

        if (extendTo ((juce::int64) id) && output->setPosition ((juce::int64) id))
        {
            doomed->write (*output);
            ++recordsWrittenCount;
        }

        output->flush();
    }
}

juce::uint64 FileSystem::allocate (juce::uint64 length)
{
    auto* head = header.get();

    if (readOnly || output == nullptr || head == nullptr || length > (juce::uint64) (1LL << 60))
        return noId;

    const juce::uint64 granule = getVersion() > 2 ? 17 : 16;
    const auto rounded = (length + granule - 1) / granule * granule;
    const auto start = std::max<juce::int64> (head->endOffset, regionsStart);

    changed = true;

    if (! extendTo (start) || ! output->setPosition (start))
        return noId;

    output->writeInt64 ((juce::int64) rounded);
    head->endOffset = start + lengthPrefixSize + (juce::int64) rounded;
    setRegionsEnd (head->endOffset);
    return (juce::uint64) (start + lengthPrefixSize);
}

void FileSystem::freeSpace (juce::uint64) {}

void FileSystem::freeObject (juce::uint64) {}

bool FileSystem::writeChecksum (const juce::File& container,
                                const std::array<juce::uint8, Header::checksumSize>& digest)
{
    if (container.getSize() < (juce::int64) Header::recordSize)
        return false; // no file is made, nothing is padded

    ContainerOutputStream out (container, digest.size());

    if (! out.openedOk() || ! out.setPosition (Header::checksumOffset) || ! out.write (digest.data(), digest.size()))
        return false;

    out.sync();
    return true;
}

bool FileSystem::verifyChecksum()
{
    auto* head = header.get();

    if (head == nullptr)
        return false;

    const auto digest = computeChecksum();
    return digest.getSize() == sizeof (head->checksum) && digest.matches (head->checksum, sizeof (head->checksum));
}

FileSystem::Statistics FileSystem::getStatistics() const
{
    Statistics counts;
    counts.loads = loadCount.load();
    counts.recordsRead = recordsReadCount.load();
    counts.recordsWritten = recordsWrittenCount.load();
    return counts;
}

//==============================================================================
juce::String FileSystem::readName (juce::InputStream& in)
{
    juce::uint8 field[NameField::size];
    const auto fieldOffset = in.getPosition();

    if (in.read (field, sizeof (field)) != (int) sizeof (field))
        return {};

    // Enciphered fields use their own container offset as the tweak (0 in old containers).
    if (namesEncrypted && nameCrypter != nullptr
        && ! nameCrypter->decrypt (field, field, NameField::size / 8, getVersion() >= 3 ? fieldOffset : 0))
        return {};

    return NameField::decode (field);
}

void FileSystem::writeName (juce::OutputStream& out, const juce::String& name)
{
    if (RecordImage::writeName (out, name))
        return;

    juce::uint8 field[NameField::size];

    if (namesEncrypted && nameCrypter != nullptr)
    {
        // At most 255 text bytes, so that a NUL always ends the name.
        NameField::encode (name, field, NameField::size - 1);
        const auto fieldOffset = getVersion() >= 3 ? out.getPosition() : 0;
        if (! nameCrypter->encrypt (field, field, NameField::size / 8, fieldOffset))
            std::memset (field, 0, sizeof (field));
    }
    else
    {
        NameField::encode (name, field);
    }

    out.write (field, sizeof (field));
}

//==============================================================================
Handle<INode> FileSystem::getINode (const juce::String& path)
{
    Handle<INode> current (getRootDirectory());

    if (current.get() == nullptr)
        return {};

    juce::StringArray components;
    components.addTokens (path, "/", "");

    for (const auto& component : components)
    {
        if (component.isEmpty())
            continue;

        auto* directory = dynamic_cast<Directory*> (current.get());

        if (directory == nullptr)
            return {};

        auto found = directory->find (component);

        if (found.get() == nullptr)
            return {};

        current = found;
    }

    return current;
}

Handle<Directory> FileSystem::makeDirectory (const juce::String& name)
{
    const auto id = allocate (Directory::recordSize);

    if (id == noId)
        return {};

    auto made = std::make_unique<Directory> (*this, name);
    made->createIndex();
    return adopt<Directory> (id, std::move (made));
}

bool FileSystem::storeData (juce::uint64& dataOffset, juce::int64 length, juce::InputStream& source, int cipherMode)
{
    // Mode 1: the container's own cipher; mode 2: the data cipher. Anything else, or a mode whose
    // cipher is missing, cannot be read back, so nothing is written.
    auto cipher = cipherMode == 1 ? nameCrypter : cipherMode == 2 ? dataCrypter : nullptr;

    if (length < 0 || (cipherMode != 0 && cipher == nullptr))
        return false;

    const auto frame = (juce::int64) CryptedOutputStream::frameSize;
    const auto stored = cipherMode == 0 ? length : (length + frame - 1) / frame * frame;
    dataOffset = allocate ((juce::uint64) stored);

    if (dataOffset == noId || ! output->setPosition ((juce::int64) dataOffset))
        return false;

    bool complete = true;

    if (cipherMode == 0)
    {
        complete = copyExactly (source, *output, length);
    }
    else if (length > 0)
    {
        CryptedOutputStream crypted (*cipher, *output, (juce::int64) dataOffset, getVersion());
        complete = copyExactly (source, crypted, length);
        crypted.flush();
        complete = complete && ! crypted.hasFailed();
    }

    // A short copy leaves its region unused; no record refers to it.
    output->flush();
    return complete;
}

Handle<File> FileSystem::makeFile (const juce::String& name, juce::int64 length, juce::InputStream& source,
                                   int cipherMode)
{
    if (readOnly || output == nullptr)
        return {};

    juce::uint64 data = noId;

    if (! storeData (data, length, source, cipherMode))
        return {};

    return makeFileRef (name, (juce::int64) data, length, cipherMode);
}

Handle<File> FileSystem::makeFileRef (const juce::String& name, juce::int64 dataOffset, juce::int64 length,
                                      int cipherMode)
{
    const auto id = allocate (File::recordSize);

    if (id == noId)
        return {};

    auto made = std::make_unique<File> (*this);
    made->name = name;
    made->size = length;
    made->dataOffset = dataOffset;
    made->cipherMode = (juce::uint8) cipherMode;
    return adopt<File> (id, std::move (made));
}

Handle<Directory> FileSystem::parentOf (const juce::String& path, juce::String& name)
{
    const auto slash = path.lastIndexOfChar ('/');
    name = path.substring (slash + 1);

    if (name.isEmpty())
        return {};

    return Handle<Directory> (getINode (slash > 0 ? path.substring (0, slash) : juce::String()));
}

Handle<Directory> FileSystem::createDirectory (const juce::String& path)
{
    juce::String name;
    auto parent = parentOf (path, name);

    if (auto* directory = parent.get())
        return directory->createDirectory (name);

    return {};
}

Handle<File> FileSystem::createFile (const juce::String& path, juce::int64 length, juce::InputStream& source,
                                     int cipherMode)
{
    juce::String name;
    auto parent = parentOf (path, name);

    if (auto* directory = parent.get())
        return directory->createFile (name, length, source, cipherMode);

    return {};
}
} // namespace varno::fs2
