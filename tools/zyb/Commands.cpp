/*
 * Carries out the zyb subcommands on fs2 containers. runCommand dispatches by name to one function
 * per command. Each checks its positional argument count, opens the container through
 * openContainer (read-write only for patch), sets the mode-2 data cipher through useDataCipher
 * where data is read, then does the work while a Progress reports bytes. Failures go to the error
 * stream through fail and usage, which return the exit status, so commands end with "return fail
 * (...)". Output written to disk goes through a temporary file or a working folder, so a failed
 * run leaves no half-written result under the final name.
 */
#include "Commands.h"

#include "Progress.h"

#include "fs2/AddOptions.h"
#include "fs2/BodyDigest.h"
#include "fs2/ContentDigest.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Header.h"
#include "fs2/Patch.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace varno::zyb
{
namespace
{
using fs2::FileSystem;
using fs2::Handle;
using fs2::INode;

// 1 MiB, used both as the read size when copying file data and as the buffer size of the output
// stream.
constexpr int copyChunk = 1 << 20;

// Always returns failure, so callers can write "return fail (message)".
int fail (const juce::String& message)
{
    std::cerr << "zyb: " << message << std::endl;
    return failure;
}

// Names the subcommand and points the user to its own --help; always returns usageError.
int usage (const CommandLine& line, const juce::String& message)
{
    std::cerr << "zyb " << line.command << ": " << message << "\nTry 'zyb " << line.command << " --help'." << std::endl;
    return usageError;
}

// getChildFile keeps an absolute path as it is and resolves a relative one against the working
// directory.
juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

/** Names matched against a list of wildcard patterns (case-sensitive, * and ?). */
class NameFilter : public juce::FileFilter
{
public:
    // The empty string passed to FileFilter is its description. The flag false given to
    // matchesWildcard makes matching case-sensitive, and only the last component of the path is
    // tested.
    NameFilter (const juce::StringArray& patterns, bool matchFiles, bool matchFolders)
        : juce::FileFilter ({}), globs (patterns), files (matchFiles), folders (matchFolders)
    {}

    // The kind flags gate the match: with matchFiles false, isFileSuitable is always false
    // whatever the patterns are.
    bool isFileSuitable (const juce::File& file) const override { return files && matches (file); }
    bool isDirectorySuitable (const juce::File& folder) const override { return folders && matches (folder); }

    bool matches (const juce::File& file) const
    {
        for (const auto& glob : globs)
            if (file.getFileName().matchesWildcard (glob, false))
                return true;
        return false;
    }

private:
    juce::StringArray globs;
    bool files, folders;
};

/** The folder filter of create: skips the container being built (which may lie inside the folder)
    and the folders that an exclusion pattern names. */
class CreateFilter : public juce::FileFilter
{
public:
    // Files are skipped only when they are listed in skip; folders are skipped when listed or when
    // their name matches a pattern. Files whose names match a pattern are left to create's
    // excludeFilter.
    CreateFilter (const juce::StringArray& patterns, const juce::Array<juce::File>& skip)
        : juce::FileFilter ({}), excluded (patterns, true, true), skipped (skip)
    {}
    // skip is compared by juce::File equality, so a listed entry is caught only when it resolves
    // to the same path.
    bool isFileSuitable (const juce::File& file) const override { return ! skipped.contains (file); }
    bool isDirectorySuitable (const juce::File& folder) const override
    {
        return ! skipped.contains (folder) && ! excluded.matches (folder);
    }

private:
    NameFilter excluded;
    juce::Array<juce::File> skipped;
};

/** Opens an existing container (never creates one). Writable opening refuses containers that the
    library cannot edit safely (damaged headers, format version 2), leaving them as they are. */
std::unique_ptr<FileSystem> openContainer (const juce::File& file, bool writable, juce::String& error)
{
    // Checked before opening so that a read-only file gives a plain message. A file that does not
    // exist falls through, and the FileSystem constructor's problem is reported.
    if (writable && file.existsAsFile() && ! file.hasWriteAccess())
    {
        error = file.getFullPathName() + ": not writable";
        return nullptr;
    }

    auto fs = std::make_unique<FileSystem> (file, writable ? fs2::OpenMode::readWrite : fs2::OpenMode::readOnly);
    // The checks run in order: the open problem, then validity and the root directory, then the
    // format version. The first that fails sets error, and the container is returned only when
    // none do.
    if (fs->getOpenProblem().isNotEmpty())
    {
        error = fs->getOpenProblem();
        return nullptr;
    }
    if (! fs->isValid() || fs->getRootDirectory().get() == nullptr)
    {
        error = file.getFullPathName() + ": not a .zyb container, or its header is damaged";
        return nullptr;
    }
    if (writable && fs->getVersion() < 3)
    {
        // Nothing was changed, so closing leaves the file as it is.
        error = file.getFullPathName() + ": containers of format version " + juce::String (fs->getVersion())
                + " can be read but not changed";
        return nullptr;
    }
    return fs;
}

/** Shows the lines a library operation gave. */
void report (const juce::StringArray& problems)
{
    for (const auto& problem : problems)
        std::cerr << "zyb: " << problem << std::endl;
}

/** Sets the data cipher of cipher mode 2 when --cipher or --key-file is given. */
bool useDataCipher (FileSystem& fs, const CommandLine& line, bool required, juce::String& error)
{
    // required is true only for create with mode 2. When neither option is given and it is not
    // required, nothing is set, and mode-2 files later fail with unreadableReason. Giving only one
    // of the two options is always an error.
    const bool named = line.cipherName.isNotEmpty();
    const bool keyed = line.keyFile != juce::File();
    if (! named && ! keyed && ! required)
        return true;
    if (! named || ! keyed)
    {
        error = "cipher mode 2 needs both --cipher and --key-file";
        return false;
    }

    juce::MemoryBlock key;
    if (! line.keyFile.existsAsFile() || ! line.keyFile.loadFileAsData (key))
    {
        error = line.keyFile.getFullPathName() + ": cannot read the key file";
        return false;
    }
    if (key.isEmpty())
    {
        error = line.keyFile.getFullPathName() + ": the key file is empty";
        return false;
    }

    // The key is every byte of the key file. The pointer-and-length std::string constructor keeps
    // any zero bytes it holds. An unknown cipher name leaves getDataCrypter null, which is
    // reported below.
    fs.setCrypter (line.cipherName, std::string (static_cast<const char*> (key.getData()), key.getSize()));
    if (fs.getDataCrypter() == nullptr)
    {
        error = "cannot make the " + line.cipherName + " cipher";
        return false;
    }
    return true;
}

Handle<INode> findNode (FileSystem& fs, const juce::String& path, juce::String& error)
{
    // A positional argument that was not given reads as an empty string through
    // juce::StringArray's operator[], so commands with an optional PATH look up the root.
    auto node = fs.getINode (path);
    if (node.get() == nullptr)
        error = "\"" + path + "\": no such file or directory in " + fs.getPath().getFileName();
    return node;
}

// Only mode 2 gets a hint about the missing options; any other unreadable mode is reported with
// its number.
juce::String unreadableReason (const fs2::File& file)
{
    if (file.cipherMode == 2)
        return "\"" + file.name + "\" is enciphered with a data cipher: give --cipher and --key-file";
    return "\"" + file.name + "\" cannot be read (cipher mode " + juce::String (file.cipherMode) + ")";
}

/** Copies a container file's data to `out`; false with `error` set when it cannot all be read. */
bool copyData (fs2::File& file, juce::OutputStream* out, std::FILE* raw, Progress& progress, juce::String& error)
{
    // Writes to the stream when out is given, otherwise to the C file raw (cat passes stdout).
    // Reading stops at the first read of zero or fewer bytes. The total is then compared with the
    // recorded size, so a short stream counts as damage: a 3145728-byte file that yields only
    // 2097152 bytes gives "only 2097152 of 3145728 bytes". A stream longer than the recorded size
    // also fails.
    auto in = file.createInputStream();
    if (in == nullptr)
    {
        error = unreadableReason (file);
        return false;
    }

    std::vector<char> buffer (copyChunk);
    juce::int64 total = 0;
    for (;;)
    {
        const int n = in->read (buffer.data(), copyChunk);
        if (n <= 0)
            break;
        const bool written = out != nullptr ? out->write (buffer.data(), (size_t) n)
                                            : std::fwrite (buffer.data(), 1, (size_t) n, raw) == (size_t) n;
        if (! written)
        {
            error = "cannot write the data of \"" + file.name + "\"";
            return false;
        }
        total += n;
        progress.advance (n);
    }

    if (total != file.size)
    {
        error = "only " + juce::String (total) + " of " + juce::String (file.size) + " bytes of \"" + file.name
                + "\" could be read: the container is damaged or truncated";
        return false;
    }
    return true;
}

/** Writes a container file to `target` through a temporary file, so a failure leaves no partial file. */
bool extractFile (fs2::File& file, const juce::File& target, Progress& progress, juce::String& error)
{
    // juce::File::createDirectory also succeeds when the folder already exists, so only a real
    // failure to create it stops the extraction.
    if (! target.getParentDirectory().createDirectory())
    {
        error = target.getParentDirectory().getFullPathName() + ": cannot create the folder";
        return false;
    }

    // The temporary file lies beside the target, and the inner scope closes the stream before it
    // is moved into place. On every early return the TemporaryFile deletes itself, so the target
    // is left as it was.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), copyChunk);
        if (! out.openedOk())
        {
            error = target.getFullPathName() + ": cannot be written";
            return false;
        }
        progress.setLabel ("extracting " + file.name);
        if (! copyData (file, &out, nullptr, progress, error))
            return false;
        out.flush();
        if (! out.getStatus().wasOk())
        {
            error = target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
            return false;
        }
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = target.getFullPathName() + ": cannot be written";
        return false;
    }
    return true;
}

/** Extracts a directory's entries below `folder` (extract checks every name beforehand; one that
    could leave it is still skipped here). Returns the number of entries that failed. */
int extractDirectory (fs2::Directory& directory, const juce::File& folder, Progress& progress,
                      std::vector<juce::uint64>& chain)
{
    // Recursive. chain holds the ids of the directories on the current path, so a directory whose
    // id is already on it is skipped instead of recursing without end. Failures from nested calls
    // are added up; when this folder cannot be created, 1 is returned and none of its entries are
    // tried.
    int failures = 0;
    if (! folder.createDirectory())
    {
        fail (folder.getFullPathName() + ": cannot create the folder");
        return 1;
    }

    for (auto it = directory.begin(); it != directory.end(); ++it)
    {
        const auto name = it->key;
        auto* node = it->value.get();
        // A null node is a broken record; it is counted and the remaining entries are still
        // extracted.
        if (node == nullptr)
        {
            fail ("\"" + name + "\": the entry's record is damaged");
            ++failures;
            continue;
        }
        // diskFileFor returns nothing for a name that would lead outside folder, such as one
        // containing a parent reference.
        const auto diskFile = fs2::Directory::diskFileFor (folder, name);
        if (! diskFile.has_value())
        {
            // extract refuses such a container before it gets here.
            fail ("Unsafe entry name: " + name + " in " + folder.getFullPathName());
            ++failures;
            continue;
        }

        const auto& target = *diskFile;
        if (node->kind == INode::directoryKind)
        {
            const auto id = it->value.getId();
            if (std::find (chain.begin(), chain.end(), id) != chain.end())
            {
                fail ("not extracting \"" + name + "\" again: the directory contains itself");
                ++failures;
                continue;
            }
            // The id is pushed before recursing and popped after, so chain always matches the
            // current path; sibling directories that share content are still extracted.
            chain.push_back (id);
            failures += extractDirectory (static_cast<fs2::Directory&> (*node), target, progress, chain);
            chain.pop_back();
        }
        else
        {
            juce::String error;
            if (! extractFile (static_cast<fs2::File&> (*node), target, progress, error))
            {
                fail (error);
                ++failures;
            }
        }
    }
    return failures;
}

// A group size of 0 makes toHexString write the bytes with no separators.
juce::String hex (const void* data, size_t size)
{
    return juce::String::toHexString (data, (int) size, 0);
}

/** The stored and the computed checksum of a container (from offset 24 to the end). */
bool checksums (FileSystem& fs, juce::String& stored, juce::String& computed)
{
    // stored comes from the header; computed is bodyDigest over the file read from disk. The
    // progress total is the file length minus checksumStart, the part the digest covers. Returns
    // false when the file cannot be opened or the digest cannot be made.
    auto* header = fs.getHeader().get();
    stored = hex (header->checksum, sizeof (header->checksum));

    juce::FileInputStream in (fs.getPath());
    if (! in.openedOk())
        return false;
    Progress progress ("computing checksum", in.getTotalLength() - fs2::Header::checksumStart);
    progress.advance (0);
    const auto digest = fs2::bodyDigest (in,
                                         [&progress] (int read)
                                         {
                                             progress.advance (read);
                                             return true;
                                         });
    if (! digest.has_value())
        return false;
    computed = hex (digest->data(), digest->size());
    return true;
}

//==============================================================================
int create (const CommandLine& line)
{
    // The container is never written under OUT.zyb directly: it is built in a working folder
    // beside it and moved into place only when every step succeeded.
    if (line.arguments.size() != 2)
        return usage (line, "needs OUT.zyb and FOLDER");

    const auto output = fileArgument (line.arguments[0]);
    const auto folder = fileArgument (line.arguments[1]);
    if (! folder.isDirectory())
        return fail (folder.getFullPathName() + ": not a folder");
    // Without --force any existing OUT.zyb is refused. With --force a folder of that name is still
    // refused by the next check.
    if (output.exists() && ! line.force)
        return fail (output.getFullPathName() + " exists (use --force to replace it)");
    if (output.isDirectory())
        return fail (output.getFullPathName() + " is a folder");

    // An explicit --cipher-mode wins; otherwise any --encrypt pattern gives mode 1, and none gives
    // 0. Example: "--encrypt *.wav" alone yields mode 1. --cipher and --key-file are allowed only
    // with mode 2.
    const int mode = line.cipherMode.value_or (line.encryptGlobs.isEmpty() ? 0 : 1);
    if (mode != 2 && (line.cipherName.isNotEmpty() || line.keyFile != juce::File()))
        return usage (line, "--cipher and --key-file are for --cipher-mode 2");

    // The container is built under its final name in a private folder beside it, then moved.
    const auto work = output.getParentDirectory().getNonexistentChildFile (".zyb-create", {}, false);
    if (! work.createDirectory())
        return fail (work.getFullPathName() + ": cannot create a working folder");
    const auto building = work.getChildFile (output.getFileName());

    juce::String error;
    juce::StringArray problems;
    bool complete = false;
    {
        // The scope ends the FileSystem before the move. When useDataCipher fails, error is
        // already set and complete stays false, so nothing is added.
        FileSystem fs (building, fs2::OpenMode::create);
        if (! fs.isValid())
            error = building.getFullPathName() + ": cannot be written";
        else if (mode == 2 && ! useDataCipher (fs, line, true, error))
        {}
        else
        {
            Progress progress ("adding");
            fs2::AddOptions options;
            options.recursive = true;
            if (line.verbose)
                options.onAdded = [] (const juce::String& added) { std::cout << added << std::endl; };
            options.cipherMode = mode;
            // work and output are passed as skipped, so neither the working folder nor an existing
            // container can be added when they lie inside FOLDER. Exclusion patterns reach folders
            // through this filter and files through excludeFilter.
            options.filter =
                std::make_shared<CreateFilter> (line.excludeGlobs, juce::Array<juce::File>{ work, output });
            if (! line.excludeGlobs.isEmpty())
                options.excludeFilter = std::make_shared<NameFilter> (line.excludeGlobs, true, false);
            if (! line.encryptGlobs.isEmpty())
                options.encryptFilter = std::make_shared<NameFilter> (line.encryptGlobs, true, false);
            if (! line.plainGlobs.isEmpty())
                options.plainFilter = std::make_shared<NameFilter> (line.plainGlobs, true, false);
            // The converter serves as a per-file hook: it shows the file name, advances by the
            // file's size and returns the file unchanged.
            options.converter = [&progress] (const juce::File& file)
            {
                progress.setLabel ("adding " + file.getFileName());
                progress.advance (file.getSize());
                return file;
            };

            auto root = fs.getRootDirectory();
            complete = root.get() != nullptr && root->addFromDisk (folder, options, &problems);
            if (! complete)
                error = "some files or folders of " + folder.getFullPathName()
                        + " could not be added (see above); nothing was written";
        }
        // close is always called, so its problems are reported too. A close failure replaces the
        // error only when adding succeeded, so an add error keeps its own message.
        if (! fs.close (&problems) && complete)
        {
            complete = false;
            error = building.getFullPathName() + ": cannot be written";
        }
    }
    report (problems);

    // The move happens only when complete. The working folder is deleted in every case, taking any
    // partial container with it.
    if (complete && ! building.moveFileTo (output))
    {
        complete = false;
        error = output.getFullPathName() + ": cannot be written";
    }
    work.deleteRecursively();
    return complete ? success : fail (error);
}

int list (const CommandLine& line)
{
    if (line.arguments.size() < 1 || line.arguments.size() > 2)
        return usage (line, "needs FILE and an optional PATH");

    juce::String error;
    auto fs = openContainer (fileArgument (line.arguments[0]), false, error);
    if (fs == nullptr)
        return fail (error);

    // With no PATH argument this looks up the empty path, which is the root.
    auto node = findNode (*fs, line.arguments[1], error);
    if (node.get() == nullptr)
        return fail (error);

    // A directory is printed by its own print (recursively with -R); a file is shown as a single
    // "- name" line.
    if (node->kind == INode::directoryKind)
        Handle<fs2::Directory> (node)->print (std::cout, line.recursive, {});
    else
        std::cout << "- " << node->name << std::endl;
    return success;
}

int cat (const CommandLine& line)
{
    if (line.arguments.size() != 2)
        return usage (line, "needs FILE and PATH");

    juce::String error;
    auto fs = openContainer (fileArgument (line.arguments[0]), false, error);
    if (fs == nullptr || ! useDataCipher (*fs, line, false, error))
        return fail (error);

    // A null handle with no error means the path exists but is not a file, which is why the
    // directory message is used then.
    Handle<fs2::File> file (findNode (*fs, line.arguments[1], error));
    if (file.get() == nullptr)
        return fail (error.isNotEmpty() ? error : "\"" + line.arguments[1] + "\" is a directory");

    Progress progress ("reading " + file->name, file->size);
    const bool ok = copyData (*file.get(), nullptr, stdout, progress, error);
    // stdout is flushed even when the copy failed, and a flush failure is reported in place of the
    // copy's error.
    if (std::fflush (stdout) != 0)
        return fail ("cannot write to the standard output");
    return ok ? success : fail (error);
}

int extract (const CommandLine& line)
{
    if (line.arguments.size() < 2 || line.arguments.size() > 3)
        return usage (line, "needs FILE, DEST and an optional PATH");

    juce::String error;
    const auto container = fileArgument (line.arguments[0]);
    auto fs = openContainer (container, false, error);
    if (fs == nullptr || ! useDataCipher (*fs, line, false, error))
        return fail (error);

    auto node = findNode (*fs, line.arguments[2], error);
    if (node.get() == nullptr)
        return fail (error);

    const auto dest = fileArgument (line.arguments[1]);
    Progress progress ("extracting");
    if (node->kind == INode::fileKind)
    {
        // A single file goes inside DEST under its own name when DEST is a folder, with the same
        // safety check as during recursion; otherwise DEST itself is the target path.
        const auto target = dest.isDirectory() ? fs2::Directory::diskFileFor (dest, node->name) : dest;
        if (! target.has_value())
            return fail ("Unsafe entry name: " + node->name + " in: " + container.getFullPathName()
                         + " (the name could reach outside " + dest.getFullPathName() + ")");
        if (! extractFile (*Handle<fs2::File> (node).get(), *target, progress, error))
            return fail (error);
        return success;
    }

    // A container whose names could reach anywhere is refused whole, before anything is written.
    if (const auto unsafe = Handle<fs2::Directory> (node)->findUnsafeName())
        return fail ("Unsafe entry name: " + *unsafe + " in: " + container.getFullPathName() + " (nothing extracted)");

    // chain starts with the id of the directory being extracted, so a subdirectory that refers
    // back to it is caught at once.
    std::vector<juce::uint64> chain{ node.getId() };
    const int failures = extractDirectory (*Handle<fs2::Directory> (node).get(), dest, progress, chain);
    // Entries that were extracted stay on disk even when some failed; only the count of failures
    // is reported.
    return failures == 0 ? success : fail (juce::String (failures) + " entries could not be extracted");
}

int info (const CommandLine& line)
{
    if (line.arguments.size() != 1)
        return usage (line, "needs FILE");

    juce::String error;
    const auto path = fileArgument (line.arguments[0]);
    auto fs = openContainer (path, false, error);
    if (fs == nullptr)
        return fail (error);

    auto* header = fs->getHeader().get();
    juce::String stored, computed;
    // A checksum that cannot be computed or does not match is only described in the output; info
    // still returns success.
    const bool read = checksums (*fs, stored, computed);

    std::cout << "file: " << path.getFullPathName() << "\n"
              << "version: " << header->version << "\n"
              << "name: " << header->name << "\n"
              << "names enciphered: " << (header->namesEncrypted ? "yes" : "no") << "\n"
              << "end offset: " << header->endOffset << "\n"
              << "file length: " << path.getSize() << "\n"
              << "checksum: " << stored << " ("
              << (! read               ? "cannot be computed"
                  : stored == computed ? "matches"
                                       : "does not match, computed " + computed)
              << ")" << std::endl;
    return success;
}

int verify (const CommandLine& line)
{
    if (line.arguments.size() != 1)
        return usage (line, "needs FILE");

    juce::String error;
    auto fs = openContainer (fileArgument (line.arguments[0]), false, error);
    if (fs == nullptr)
        return fail (error);

    juce::String stored, computed;
    // Unlike info, verify fails both when the checksum cannot be computed and when it does not
    // match.
    if (! checksums (*fs, stored, computed))
        return fail ("cannot read " + fs->getPath().getFullPathName());
    if (stored != computed)
        return fail ("checksum mismatch: stored " + stored + ", computed " + computed);
    std::cout << "checksum ok: " << stored << std::endl;
    return success;
}

int diff (const CommandLine& line)
{
    if (line.arguments.size() != 3)
        return usage (line, "needs FILE, FOLDER and PATCH");

    juce::String error;
    auto fs = openContainer (fileArgument (line.arguments[0]), false, error);
    if (fs == nullptr || ! useDataCipher (*fs, line, false, error))
        return fail (error);

    const auto folder = fileArgument (line.arguments[1]);
    if (! folder.isDirectory())
        return fail (folder.getFullPathName() + ": not a folder");

    const auto patch = fileArgument (line.arguments[2]);
    Progress progress ("comparing");
    progress.advance (0);
    auto root = fs->getRootDirectory();
    // Unsafe names are checked only when a root exists, and before createPatch, so a refused
    // container never produces a patch file.
    if (const auto unsafe = root.get() != nullptr ? root->findUnsafeName() : std::nullopt)
        return fail ("Unsafe entry name: " + *unsafe + " in: " + fileArgument (line.arguments[0]).getFullPathName()
                     + " (no patch written)");
    juce::StringArray problems;
    const bool written = fs->createPatch (folder, patch, &problems);
    report (problems);
    if (! written)
        return fail (patch.getFullPathName() + ": the patch could not be written");
    return success;
}

int patch (const CommandLine& line)
{
    if (line.arguments.size() != 2)
        return usage (line, "needs FILE and PATCH");

    const auto patchFile = fileArgument (line.arguments[1]);
    // The patch file is checked before the container is opened for writing.
    if (! patchFile.existsAsFile())
        return fail (patchFile.getFullPathName() + ": no such file");

    juce::String error;
    auto fs = openContainer (fileArgument (line.arguments[0]), true, error);
    if (fs == nullptr || ! useDataCipher (*fs, line, false, error))
        return fail (error);

    fs2::PatchReport applied;
    Progress progress ("patching");
    progress.advance (0);
    // close runs whatever applyPatch returned, so whatever was applied gets written. The checks
    // below come in a fixed order: a damaged container, then an unreadable patch, then a failed
    // write, then individual commands. Example: 2 failed commands out of 10 give "2 of 10 patch
    // commands could not be applied" and a failure status, although the other 8 were written.
    const bool read = fs->applyPatch (patchFile, &applied);

    juce::StringArray problems;
    const bool written = fs->close (&problems);
    progress.finish();
    report (applied.problems);
    report (problems);
    if (applied.failure == fs2::PatchReport::Failure::damagedContainer)
        return fail (fs->getPath().getFullPathName() + ": " + applied.describeFailure()
                     + " (run zyb verify); nothing was patched");
    if (! read)
        return fail (patchFile.getFullPathName() + ": " + applied.describeFailure());
    if (! written)
        return fail (fs->getPath().getFullPathName() + ": the patched container could not be written completely");
    if (! applied.problems.isEmpty())
        return fail (juce::String (applied.problems.size()) + " of " + juce::String (applied.commands)
                     + " patch commands could not be applied");
    return success;
}
/** The digest's running byte count, shown as progress. */
fs2::DigestProgress reportTo (Progress& progress)
{
    // The digest reports a running total, and the lambda advances by the difference from the last
    // total: totals of 1 MiB and then 3 MiB advance the bar by 1 MiB and then by 2 MiB.
    return [&progress, done = juce::int64 (0)] (juce::int64 read) mutable
    {
        progress.advance (read - done);
        done = read;
        return true;
    };
}

int digest (const CommandLine& line)
{
    if (line.arguments.size() != 1)
        return usage (line, "needs FILE or FOLDER");

    const auto target = fileArgument (line.arguments[0]);
    // A folder is digested as the container it would make; anything else is opened as a container,
    // so a path that is neither fails with openContainer's message.
    if (target.isDirectory())
    {
        Progress progress ("digesting");
        const auto result = fs2::contentDigestOfFolder (target, reportTo (progress));
        progress.finish();
        if (! result.has_value())
            return fail (target.getFullPathName()
                         + ": a file cannot be read, or a link leads back to a folder above it");
        std::cout << *result << std::endl;
        return success;
    }

    juce::String error;
    auto fs = openContainer (target, false, error);
    if (fs == nullptr || ! useDataCipher (*fs, line, false, error))
        return fail (error);
    Progress progress ("digesting");
    const auto result = fs2::contentDigest (*fs, reportTo (progress));
    if (! result.has_value())
        return fail (target.getFullPathName()
                     + ": some file data cannot be read (damaged, or enciphered without "
                       "--cipher and --key-file)");
    std::cout << *result << std::endl;
    return success;
}
} // namespace

// Each name here must match one in the commands list of CommandLine.cpp; any other name ends in
// failure rather than a usage error.
int runCommand (const CommandLine& line)
{
    if (line.command == "create")
        return create (line);
    if (line.command == "ls")
        return list (line);
    if (line.command == "cat")
        return cat (line);
    if (line.command == "extract")
        return extract (line);
    if (line.command == "info")
        return info (line);
    if (line.command == "verify")
        return verify (line);
    if (line.command == "diff")
        return diff (line);
    if (line.command == "patch")
        return patch (line);
    if (line.command == "digest")
        return digest (line);
    return fail ("unknown command " + line.command);
}
} // namespace varno::zyb
