#pragma once

#include "fs2/Crypter.h"
#include "fs2/FileSystemBase.h"
#include "fs2/Handle.h"
#include "fs2/Header.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace varno
{
class Crypter;
}

namespace varno::fs2
{
class Header;
class INode;
class Directory;
class File;
struct PatchReport;

/** An opened .zyb container: an object store over one file.

    Every record of the container (header, directories, file entries, B+-trees, tree nodes) is
    loaded on demand through a handle and shared while referenced. In read-only mode released
    objects stay cached for the life of the file system; in writable mode an object made anew, or
    changed since it was loaded, is written back to its record when its last reference goes away
    (an unchanged one is not: its record holds it already), and the MD5 checksum of the file from
    offset 24 on is written into the header when the container is closed (close(), or the
    destructor), if anything changed.

    Reading, in order: construct, test isValid(), resolve paths with getINode() and read through the
    objects; destroy every handle, then the file system.

    Thread: in read-only mode any number of threads may resolve handles, look paths up and read
    files at once (each thread reads through its own stream; the object maps are locked). A
    writable container is used by one thread at a time. Failures are reported by null handles and
    false results, never by exceptions or crashes, whatever the file holds. The library writes
    nothing to the standard streams: where a reason helps, it comes back as text (getOpenProblem,
    the `problems` lists of the operations). */
class FileSystem : public FileSystemBase
{
public:
    /** Container header and region geometry. */
    static constexpr juce::int64 regionsStart = 320;
    static constexpr juce::int64 lengthPrefixSize = 8;
    static constexpr int currentVersion = 3;

    /** Opens the container at `path` in `mode` (see OpenMode). Opening never creates a file but
        with OpenMode::create, which starts a new, empty container (version 3, a root directory
        named "Root"). A writable open of a file without a valid header, whose version is not 2 or
        3, or whose regions do not lead to its end offset is refused: isValid() is false, nothing
        is ever written, and getOpenProblem() says why. */
    FileSystem (const juce::File& path, OpenMode mode, const varno::NameCipherOptions& nameCipherOptions = {});

    /** Closes the container as close() does, ignoring its result. */
    ~FileSystem() override;

    /** Ends the use of a writable container: every changed record is written, then the checksum
        (unless setChecksumOnClose turned it off) and the file is forced to the disk. A container
        that was not changed is left exactly as it was, its checksum included. When a changed
        container of version 3 holds more unused regions than `compactionSlack` of its size (data
        replaced or removed is never reused in place), it is rewritten without them: built anew
        beside it, then moved over it in one rename, keeping its permissions.

        Returns false, with a line in `problems`, when something could not be written (the
        container may be incomplete). A container that could not be rewritten stays as it was
        closed, which is no failure: a line in `problems` says why. Read-only containers just
        close. Handles must be gone first; nothing may be used after. Once only; later calls
        return the first result. */
    bool close (juce::StringArray* problems = nullptr);

    /** The unused share of a container's regions above which closing rewrites it. */
    static constexpr double compactionSlack = 0.05;

    /** True when the header loads and its version is 2 or 3 (and, when writable, the file could be
        opened for writing). */
    bool isValid();

    /** The header's version once loaded (kept while the container closes), else 3. */
    int getVersion() const;

    /** The object at `path` ("/" separated, empty components ignored, names matched exactly), or a
        null handle. The empty path yields the root directory. */
    Handle<INode> getINode (const juce::String& path);

    /** A copy of the header's root directory handle (null when there is no header). */
    Handle<Directory> getRootDirectory();

    /** The header handle (id 0). */
    Handle<Header> getHeader() const { return header; }

    /** The object whose record is at `id`, shared with every other holder; null when the id is
        past the end of the file or the record does not load. */
    std::shared_ptr<FileObject> load (juce::uint64 id);

    /** Deleter of loaded objects: runs when the last reference to the object at `id` goes. Caches
        the object (read-only) or destroys it after writing it back when it was made anew or has
        changed since it was loaded (writable). */
    void releaseObject (juce::uint64 id, FileObject* object);

    /** Makes a new allocation region for `length` bytes and returns the offset of its content (the
        new object's id), or noId in a read-only container. */
    juce::uint64 allocate (juce::uint64 length);

    /** Space is not reused while the container is open; both do nothing. Closing rewrites a
        container whose unused regions pass compactionSlack. */
    void freeSpace (juce::uint64 dataOffset);
    void freeObject (juce::uint64 id);

    /** The bytes of the container's regions, and how many of them hold something the root
        directory leads to (records and file data, each counted once with its length field).
        Nothing when the walk meets a damaged record. Loads every record. */
    struct SpaceUse
    {
        juce::int64 regions = 0;
        juce::int64 used = 0;
    };

    std::optional<SpaceUse> measureSpace();

    /** Whether anything was written to the container since it was opened. */
    bool wasChanged() const noexcept { return changed; }

    /** True when the MD5 digest of the file from offset 24 on equals the header's checksum. */
    bool verifyChecksum();

    /** Whether closing a writable container computes its checksum and stores it in the header (the
        default). When off, closing writes every record but leaves the checksum as it was and does
        not wait for the disk: the caller digests the closed file from offset 24 on (in whatever way
        it likes, beside other reading) and stores the digest with writeChecksum, which forces the
        whole file to the disk. */
    void setChecksumOnClose (bool compute) noexcept { checksumOnClose = compute; }

    /** Stores `digest` as the checksum of the closed container at `container` and forces the file
        (every byte of it, not just the checksum) to the disk. False when the file cannot be written or is shorter than
       a header. */
    static bool writeChecksum (const juce::File& container,
                               const std::array<juce::uint8, Header::checksumSize>& digest);
    /** What the object store has done since the container was opened, for tests and benchmarks
        that check the work an operation costs. Any thread; counts taken while other threads load
        objects may be a moment behind. */
    struct Statistics
    {
        juce::uint64 loads = 0;          // objects handed out that were not live (from the cache or the file)
        juce::uint64 recordsRead = 0;    // records read from the file
        juce::uint64 recordsWritten = 0; // records written to the file when their objects were let go
    };

    Statistics getStatistics() const;

    /** Enters a newly made object in the live objects under `id` and returns a handle holding it. */
    template <typename T>
    Handle<T> adopt (juce::uint64 objectId, std::unique_ptr<T> made)
    {
        auto shared = enterLive (objectId, std::move (made));
        return Handle<T> (this, objectId, std::move (shared));
    }

    //==========================================================================
    // Building plain containers (writable mode). Paths are split at their last "/": the part before
    // it names the parent directory (the root when empty), the part after it the new entry.

    /** A new directory (and its empty B+-tree) linked into no directory; null when read-only. */
    Handle<Directory> makeDirectory (const juce::String& name);

    /** A new file whose `length` data bytes are copied from `source` at once; linked into no
        directory. Null when read-only or when `cipherMode` cannot be stored. */
    Handle<File> makeFile (const juce::String& name, juce::int64 length, juce::InputStream& source, int cipherMode);

    /** A new file entry for data already in the container; nothing else is written. */
    Handle<File> makeFileRef (const juce::String& name, juce::int64 dataOffset, juce::int64 length, int cipherMode);

    /** Creates a directory at `path`; null when the parent is missing, is a file, or the name is
        empty. When the name is taken, the new directory is returned but linked nowhere. */
    Handle<Directory> createDirectory (const juce::String& path);

    /** Creates a file at `path` from `length` bytes of `source`; null as createDirectory, and
        null, with nothing linked, when `source` delivers fewer bytes or a write fails. */
    Handle<File> createFile (const juce::String& path, juce::int64 length, juce::InputStream& source, int cipherMode);

    //==========================================================================
    // Name fields: 256 bytes holding a name, plain or enciphered by the container's name cipher.
    static constexpr int nameFieldSize = 256;

    /** Reads a name field at the stream's position (the field's offset in the container). */
    juce::String readName (juce::InputStream& in);

    /** Writes `name` as a name field at the stream's position. */
    void writeName (juce::OutputStream& out, const juce::String& name);

    /** Whether names of records other than the header are stored enciphered. */
    bool getNamesEncrypted() const noexcept { return namesEncrypted; }

    /** The container's own cipher (names and files of cipher mode 1), and the cipher chosen for files
        of cipher mode 2. Either may be null. */
    std::shared_ptr<varno::Crypter> getNameCrypter() const { return nameCrypter; }
    std::shared_ptr<varno::Crypter> getDataCrypter() const { return dataCrypter; }

    /** Chooses the cipher of files of cipher mode 2 by name, compared exactly ("blowfish", "light"
        or "stream"), keyed with `key`. Any other name, or an empty key, leaves no data cipher: files
        of mode 2 then can be neither read nor written. Not while another thread reads the container. */
    void setCrypter (const juce::String& name, const std::string& key);

    //==========================================================================
    // Changing containers (writable mode, one thread).

    /** Replaces the data of the file at `path` with `length` bytes of `source` (a new region when
        the stored size changes; enciphered files stay enciphered in their mode). Null, with nothing
        written, when `path` is not a file or its cipher is missing. */
    Handle<File> replaceFile (const juce::String& path, juce::int64 length, juce::InputStream& source);

    /** Removes the entry at `path`, a directory with everything below it; false when there is none.
        Its regions stay unused until the container is rewritten when closed. */
    bool remove (const juce::String& path);

    /** Writes to `patchFile` the changes that turn this container into the state of the disk
        `folder` (see Patch.h). False, leaving no patch behind and a line in `problems`, when a
        source cannot be read or the patch cannot be written. False, with `patchFile` untouched and
        the line "Unsafe entry name: " + its path in `problems`, when an entry's name could not
        stand for a file in `folder` (see Directory::isSafeName). Disk folders that a link leads
        back to are left out with a line in `problems` (the result stays true). The container is
        only read. */
    bool createPatch (const juce::File& folder, const juce::File& patchFile, juce::StringArray* problems = nullptr);

    /** Applies a patch. Refused, with nothing changed, when the container is damaged: it has not
        been changed since it was opened and its checksum does not match its content. False when
        refused, when the file is not a patch (nothing changes) or when it is damaged (the commands
        before the damage stay applied); `report`'s failure says which. True for a well-formed
        patch whatever its commands achieved; `report` lists the commands that could not be
        applied. */
    bool applyPatch (const juce::File& patchFile, PatchReport* report = nullptr);

private:
    /** A new container in `path` whose header holds `containerName` (the key of its name cipher). */
    FileSystem (const juce::File& path, const juce::String& containerName, bool encryptNames,
                const varno::NameCipherOptions& nameCipherOptions);

    std::shared_ptr<FileObject> enterLive (juce::uint64 objectId, std::unique_ptr<FileObject> made);
    /** True when the regions, followed from regionsStart by their lengths, end exactly at
        `endOffset`, each length field inside the file. */
    bool regionsReachEndOffset (juce::int64 endOffset);
    void startNewContainer (const juce::String& name);
    bool closeFile (juce::StringArray* problems);
    bool rewriteWithoutUnusedRegions (juce::StringArray* problems);
    bool storeData (juce::uint64& dataOffset, juce::int64 length, juce::InputStream& source, int cipherMode);
    Handle<Directory> parentOf (const juce::String& path, juce::String& name);
    std::shared_ptr<varno::Crypter> makeNameCrypter (const juce::String& name, int version) const;

    Handle<Header> header;
    bool checksumOnClose = true;
    bool changed = false;
    std::optional<bool> closed;
    int openedVersion = 0;
    bool namesEncrypted = true;

    std::atomic<juce::uint64> loadCount{ 0 }, recordsReadCount{ 0 }, recordsWrittenCount{ 0 };

    std::mutex objectLock;
    std::unordered_map<juce::uint64, std::weak_ptr<FileObject>> liveObjects;
    std::unordered_map<juce::uint64, std::unique_ptr<FileObject>> cachedObjects;

    std::shared_ptr<varno::Crypter> nameCrypter;
    std::shared_ptr<varno::Crypter> dataCrypter;
    const varno::NameCipherOptions nameCipherOptions;
};
} // namespace varno::fs2
