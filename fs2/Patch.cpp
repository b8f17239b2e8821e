// Writing and applying container patch files (see Patch.h for the format).

#include "fs2/Patch.h"
#include "fs2/DiskPath.h"
#include "fs2/Utf8.h"

#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varno::fs2
{
namespace
{
constexpr int compareChunk = 1024;
constexpr int copyBufferSize = 32768;

/** Reads a NUL-terminated UTF-8 text; false when the stream ends before the NUL. */
bool readText (juce::InputStream& in, juce::String& text)
{
    juce::MemoryOutputStream bytes;
    for (;;)
    {
        char c;
        if (in.read (&c, 1) != 1)
            return false;
        if (c == 0)
            break;
        bytes.writeByte (c);
    }
    text = fromUtf8Lossy (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
    return true;
}

/** True when the container file's data equals the disk file's content, compared in chunks. */
bool sameContent (File& file, const juce::File& disk)
{
    if (disk.getSize() != file.size)
        return false;

    auto stored = file.createInputStream();
    juce::FileInputStream onDisk (disk);
    if (stored == nullptr || ! onDisk.openedOk())
        return false;

    char a[compareChunk], b[compareChunk];
    for (;;)
    {
        const int n = stored->read (a, compareChunk);
        const int m = onDisk.read (b, compareChunk);
        if (n != m || std::memcmp (a, b, (size_t) n) != 0)
            return false;
        if (n < compareChunk)
            return true;
    }
}

/** The children of a disk folder as addFromDisk sees them: files and folders, links followed. */
std::vector<juce::File> childrenOf (const juce::File& folder)
{
    std::vector<juce::File> children;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        children.push_back (entry.getFile());
    return children;
}

class PatchCollector
{
public:
    explicit PatchCollector (juce::StringArray* problemList) : problems (problemList) {}

    std::vector<PatchOp> ops;
    bool unsafe = false; // an entry's name could not stand for a file on disk

    void collectRemovals (const juce::String& prefix, Directory& directory, const juce::File& folder)
    {
        for (auto it = directory.begin(); it != directory.end(); ++it)
        {
            const auto name = it->key;
            const auto diskFile = Directory::diskFileFor (folder, name);
            if (! diskFile.has_value())
            {
                // createPatch refuses such a container before it gets here.
                unsafe = true;
                continue;
            }

            const auto path = prefix + "/" + name;
            const auto& disk = *diskFile;
            auto* node = it->value.get();
            if (node == nullptr)
                continue;

            if (node->kind == INode::directoryKind)
            {
                if (disk.isDirectory())
                {
                    if (enter (it->value.getId()))
                    {
                        collectRemovals (path, static_cast<Directory&> (*node), disk);
                        leave();
                    }
                }
                else
                {
                    add (Patch::remove, path, {});
                }
            }
            else if (! disk.existsAsFile())
            {
                // Missing on disk, or a folder now: the folder is added after the removal.
                add (Patch::remove, path, {});
            }
            else if (! sameContent (static_cast<File&> (*node), disk))
            {
                add (Patch::replace, path, disk);
            }
        }
    }

    void collectAdditions (const juce::String& prefix, Directory* directory, const juce::File& folder)
    {
        folders.push_back (canonicalPath (folder));

        for (const auto& child : childrenOf (folder))
        {
            const auto name = child.getFileName();
            const auto path = prefix + "/" + name;
            const bool isFolder = child.isDirectory();

            // Links are followed, so a link to a folder above would lead round in circles.
            if (isFolder && std::find (folders.begin(), folders.end(), canonicalPath (child)) != folders.end())
            {
                if (problems != nullptr)
                    problems->add ("leaving out " + child.getFullPathName()
                                   + ": a link leads back to a folder above it");
                continue;
            }

            Handle<INode> found = directory != nullptr ? directory->find (name) : Handle<INode>();
            auto* node = found.get();
            const int wantedKind = isFolder ? INode::directoryKind : INode::fileKind;
            if (node == nullptr || node->kind != wantedKind)
            {
                add (Patch::add, path, child);
                node = nullptr;
            }

            if (isFolder)
                collectAdditions (path, node != nullptr ? static_cast<Directory*> (node) : nullptr, child);
        }
        folders.pop_back();
    }

private:
    void add (juce::int32 command, const juce::String& path, const juce::File& source)
    {
        ops.push_back ({ command, path, source });
    }

    bool enter (juce::uint64 id)
    {
        if (std::find (directories.begin(), directories.end(), id) != directories.end())
            return false;
        directories.push_back (id);
        return true;
    }

    void leave() { directories.pop_back(); }

    juce::StringArray* problems;
    std::vector<juce::uint64> directories; // container directories being walked (a damaged
                                           // container may link a directory into itself)
    std::vector<juce::String> folders;     // disk folders being walked (links may form loops)
};

/** Writes a file command's length and data; the length is corrected when the source yields another
    count than its size said. False when the source cannot be read or the patch cannot be written. */
bool writeData (juce::FileOutputStream& out, const juce::File& source, juce::StringArray* problems)
{
    juce::FileInputStream in (source);
    if (! in.openedOk())
    {
        if (problems != nullptr)
            problems->add (source.getFullPathName() + ": cannot be read");
        return false;
    }

    const auto lengthAt = out.getPosition();
    out.writeInt64 (in.getTotalLength());
    const auto copied = out.writeFromInputStream (in, -1);
    if (copied != in.getTotalLength())
    {
        const auto end = out.getPosition();
        if (! out.setPosition (lengthAt) || ! out.writeInt64 (copied) || ! out.setPosition (end))
            return false;
    }
    return out.getStatus().wasOk();
}

bool writePatch (const std::vector<PatchOp>& ops, const juce::File& patchFile, juce::StringArray* problems)
{
    patchFile.deleteFile();
    juce::FileOutputStream out (patchFile, copyBufferSize);
    if (! patchFile.create() || ! out.openedOk())
    {
        if (problems != nullptr)
            problems->add (patchFile.getFullPathName() + ": cannot be written");
        return false;
    }

    out.writeInt (Patch::magic);
    for (const auto& op : ops)
    {
        out.writeInt (op.command);
        if (op.command == Patch::add)
            out.writeByte (op.source.isDirectory() ? 1 : 0);
        out.writeString (op.path);

        const bool carriesData =
            op.command == Patch::replace || (op.command == Patch::add && ! op.source.isDirectory());
        if (carriesData && ! writeData (out, op.source, problems))
            return false;
    }
    out.flush();
    if (out.getStatus().wasOk())
        return true;
    if (problems != nullptr)
        problems->add (patchFile.getFullPathName() + ": " + out.getStatus().getErrorMessage());
    return false;
}
} // namespace

juce::String PatchReport::describeFailure() const
{
    switch (failure)
    {
        case Failure::damagedContainer: return "the container is damaged: its checksum does not match its content";
        case Failure::notAPatch: return "not a patch file";
        case Failure::damagedPatch: return "the patch is damaged";
        case Failure::none: break;
    }
    return {};
}

bool FileSystem::createPatch (const juce::File& folder, const juce::File& patchFile, juce::StringArray* problems)
{
    auto root = getRootDirectory();
    auto* directory = root.get();
    if (directory == nullptr || ! folder.isDirectory())
        return false;

    // Entry names are compared with the folder's files; one that could name a file elsewhere
    // refuses the whole container before the patch file is touched.
    if (const auto unsafe = directory->findUnsafeName())
    {
        if (problems != nullptr)
            problems->add ("Unsafe entry name: " + *unsafe + " (no patch written)");
        return false;
    }

    PatchCollector collector (problems);
    collector.collectRemovals ({}, *directory, folder);
    if (collector.unsafe)
        return false;
    collector.collectAdditions ({}, directory, folder);

    if (writePatch (collector.ops, patchFile, problems))
        return true;

    // A patch that lacks some data would apply out of step: leave none behind.
    patchFile.deleteFile();
    return false;
}

bool FileSystem::applyPatch (const juce::File& patchFile, PatchReport* report)
{
    PatchReport local;
    auto& result = report != nullptr ? *report : local;

    auto failed = [&result] (PatchReport::Failure why)
    {
        result.failure = why;
        return false;
    };

    juce::FileInputStream file (patchFile);
    if (! file.openedOk() || file.getTotalLength() < Patch::magicSize || file.readInt() != Patch::magic)
        return failed (PatchReport::Failure::notAPatch);

    // A container whose stored checksum no longer matches is damaged: patching it would store a
    // checksum over the damage. Only an unchanged container can be told (edits make it stale).
    if (! changed && ! verifyChecksum())
        return failed (PatchReport::Failure::damagedContainer);

    juce::BufferedInputStream in (file, copyBufferSize);
    const auto total = file.getTotalLength();
    auto problem = [&result] (const char* what, const juce::String& path, const char* why)
    { result.problems.add (juce::String (what) + " " + path + ": " + why); };

    while (in.getPosition() < total)
    {
        if (total - in.getPosition() < Patch::commandSize)
            return failed (PatchReport::Failure::damagedPatch); // a damaged tail

        const auto command = in.readInt();
        if (command != Patch::add && command != Patch::remove && command != Patch::replace)
            continue;
        ++result.commands;

        const bool folder = command == Patch::add && in.readByte() == 1;
        juce::String path;
        if (! readText (in, path))
            return failed (PatchReport::Failure::damagedPatch); // a path cut short must not name another entry

        if (command == Patch::remove)
        {
            if (! remove (path))
                problem ("remove", path, "no such entry");
            continue;
        }

        const bool present = command == Patch::add && getINode (path).get() != nullptr;
        if (command == Patch::add && folder)
        {
            if (present)
                problem ("add", path, "already present");
            else if (createDirectory (path).get() == nullptr)
                problem ("add", path, "the parent directory is missing");
            continue;
        }

        // File data follows. Whatever the command achieves, reading goes on right after the data,
        // so the commands behind it stay in step.
        if (total - in.getPosition() < Patch::lengthSize)
            return failed (PatchReport::Failure::damagedPatch);
        const auto length = in.readInt64();
        const auto dataStart = in.getPosition();
        if (length < 0 || length > total - dataStart)
            return failed (PatchReport::Failure::damagedPatch); // the data is cut short

        if (command == Patch::add)
        {
            if (present)
                problem ("add", path, "already present");
            else if (createFile (path, length, in, 0).get() == nullptr)
                problem ("add", path, "the parent directory is missing");
        }
        else if (replaceFile (path, length, in).get() == nullptr)
        {
            problem ("replace", path, "no such file");
        }

        if (! in.setPosition (dataStart + length))
            return failed (PatchReport::Failure::damagedPatch);
    }
    return true;
}
} // namespace varno::fs2
