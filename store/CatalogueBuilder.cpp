/*
 * Builds the demo store into a cache folder, one product at a time. `build` calls
 * `describeProduct` for each product, and a second time for each bank that has earlier releases,
 * at the last of them. For sound banks, `buildSoundBank` uses `buildRelease` to write content
 * folders and .zyb containers under "work", archives the containers with the external `rar` tool,
 * writes a torrent, and makes patches against each earlier release. For applications it writes the
 * shell installer from `installerScript` and a second Windows file. The "work" folder is scratch
 * space that is removed once all products are done, while "files" keeps what is served.
 */
#include "store/CatalogueBuilder.h"

#include "fs2/AddOptions.h"
#include "fs2/ContentDigest.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/INode.h"

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

namespace varno::store
{
namespace
{
// The prefix of each installer's registry key: `installerScript` appends the product name without
// spaces and "_is1", so "Tavik Tuner" gets "...\Uninstall\TavikTuner_is1".
constexpr const char* uninstallKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

/** The address the torrents name as their web seed; the server puts its own in their place. */
constexpr const char* placeholderSeed = "http://127.0.0.1:1/files/";

// Keeps ASCII letters, digits and spaces, trims, then turns each space into a hyphen: "Felt Piano"
// gives "Felt-Piano", and two spaces in a row give two hyphens.
juce::String slugOf (const juce::String& name)
{
    return name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ")
        .trim()
        .replaceCharacter (' ', '-');
}

// Wraps the text in single quotes and turns each inner quote into '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s' and the shell reads it as one word.
juce::String shellQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

/** A manifest entry: one chunk (32-bit little-endian length, then the bytes) of XML that carries
    the content version. */
juce::MemoryBlock manifestFor (const juce::String& name, const juce::String& version)
{
    const auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n  <Main>\n    <Name>" + name
                     + "</Name>\n    <ContentVersion>" + version + "</ContentVersion>\n  </Main>\n</Manifest>\n";
    juce::MemoryOutputStream out;
    // The length prefix is the UTF-8 byte count, not the character count, and `writeInt` writes it
    // as 32-bit little-endian.
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    return out.getMemoryBlock();
}

/** Sample data that compresses like audio does (poorly): deterministic noise. */
juce::MemoryBlock sampleData (int sizeKiB, juce::int64 seed)
{
    // The multiplication is done in size_t so that large sizes cannot overflow int; 2048 KiB gives
    // 2,097,152 bytes.
    juce::MemoryBlock data ((size_t) sizeKiB * 1024);
    // The same seed always gives the same bytes, so rebuilding a release gives identical
    // containers, and only samples whose seed changed differ between releases.
    juce::Random random (seed);
    auto* bytes = static_cast<uint8_t*> (data.getData());
    for (size_t i = 0; i < data.getSize(); ++i)
        bytes[i] = (uint8_t) random.nextInt (256);
    return data;
}

/** The seed of a sample's data: the same for the same product, path and revision. */
juce::int64 seedOf (juce::int64 productId, const CatalogueBuilder::SampleFile& sample)
{
    // Only the low 24 bits of the path hash are used. Raising the revision from 0 to 1 adds 7919
    // to the seed, which changes that one sample's data and gives the patch something to carry.
    return productId * 1000003 + (sample.path.hashCode64() & 0xffffff) * 31 + sample.revision * 7919;
}

/** Writes what a container holds into `folder`: the manifest and the sample files. */
juce::Result writeContent (const juce::File& folder, const CatalogueBuilder::Product& product,
                           const juce::String& version, const CatalogueBuilder::Container& container)
{
    // The folder is wiped first, so that files left by an earlier build never end up in the
    // container.
    folder.deleteRecursively();
    const auto manifest = manifestFor (product.name, version);
    if (! folder.createDirectory()
        || ! folder.getChildFile (".__manifest__.").replaceWithData (manifest.getData(), manifest.getSize()))
        return juce::Result::fail ("cannot write the manifest into " + folder.getFullPathName());
    for (const auto& sample : container.files)
    {
        const auto file = folder.getChildFile (sample.path);
        const auto data = sampleData (sample.sizeKiB, seedOf (product.id, sample));
        // The parent folder is created for nested paths such as "Samples/Sustain/Sample 01.wav".
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data.getData(), data.getSize()))
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }
    return juce::Result::ok();
}

/** Builds the container `file` from a folder's content, as zyb create does. */
juce::Result buildContainer (const juce::File& file, const juce::File& content)
{
    // Any existing container is removed, so that create mode starts from an empty file rather than
    // an old one.
    file.deleteFile();
    fs2::FileSystem fs (file, fs2::OpenMode::create);
    fs2::AddOptions options;
    options.recursive = true;
    auto root = fs.getRootDirectory();
    // Fails when the container could not be opened, has no root directory, or the folder could not
    // be added recursively.
    if (! fs.isValid() || root.get() == nullptr || ! root->addFromDisk (content, options))
        return juce::Result::fail ("cannot build " + file.getFullPathName());
    return juce::Result::ok();
}

/** Builds the containers of a release into `folder` (each beside a folder of its content, named
    "<container>.content"). */
juce::Result buildRelease (const juce::File& folder, const CatalogueBuilder::Product& product,
                           const juce::String& version, const std::vector<CatalogueBuilder::Container>& containers)
{
    folder.deleteRecursively();
    folder.createDirectory();
    for (const auto& container : containers)
    {
        // The content folder stays beside its container, because `buildSoundBank` later makes
        // patches from it and takes its digest.
        const auto content = folder.getChildFile (container.name + ".content");
        if (auto result = writeContent (content, product, version, container); result.failed())
            return result;
        if (auto result = buildContainer (folder.getChildFile (container.name), content); result.failed())
            return result;
    }
    return juce::Result::ok();
}

// Starts the command (its first item is the program) and waits for it by reading all of its
// output. A non-zero exit code fails with the whole command line and that output in the message.
juce::Result run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return juce::Result::fail ("cannot run " + command[0]);
    const auto output = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
        return juce::Result::fail (command.joinIntoString (" ") + " failed: " + output);
    return juce::Result::ok();
}

juce::Result writeTorrent (const juce::File& content, const juce::File& torrentFile)
{
    try
    {
        lt::file_storage storage;
        // The file storage holds the archive alone, and its path is given relative to the
        // archive's parent folder.
        lt::add_files (storage, content.getFullPathName().toStdString());
        // Version 1 only, so that a client checks each piece against one hash: a hybrid torrent
        // (libtorrent's default) has every piece hashed twice, SHA-1 and SHA-256, and hashing is the
        // largest part of a client's processor time when it downloads from the store's web seed.
        // The piece size is libtorrent's choice.
        lt::create_torrent maker (storage, 0, lt::create_torrent::v1_only);
        maker.add_url_seed (placeholderSeed);
        // Hashing reads the file from the parent folder that the storage paths are relative to, so
        // this must be the archive's folder.
        lt::set_piece_hashes (maker, content.getParentDirectory().getFullPathName().toStdString());
        std::vector<char> encoded;
        // `generate` gives the torrent's dictionary; bencoding it gives the bytes of the .torrent
        // file.
        lt::bencode (std::back_inserter (encoded), maker.generate());
        return torrentFile.replaceWithData (encoded.data(), encoded.size())
                   ? juce::Result::ok()
                   : juce::Result::fail ("cannot write " + torrentFile.getFullPathName());
    }
    catch (const std::exception& e)
    {
        // libtorrent reports failures by throwing, and those are turned into a failed Result here.
        return juce::Result::fail (juce::String ("torrent of ") + content.getFileName() + ": " + e.what());
    }
}

juce::String installerScript (const CatalogueBuilder::Product& product, const juce::File& tavikReg)
{
    // The installed program's file name, for example "tavik-tuner" for "Tavik Tuner".
    const auto program = slugOf (product.name).toLowerCase();
    const auto key = juce::String (uninstallKey) + product.name.removeCharacters (" ") + "_is1";
    const auto reg = shellQuote (tavikReg.getFullPathName());

    juce::String s;
    // The PROGRAM heredoc is quoted, so the program's text is written as is. The UNINSTALL heredoc
    // is not quoted, so $dest is expanded when installing and the uninstaller holds the absolute
    // folder. The UninstallString value keeps escaped double quotes around that path.
    s << "#!/bin/sh\n"
      << "# Installer of " << product.name << " " << product.version << " from the Varno demo store.\n"
      << "# Runs without questions when given /VERYSILENT (the only mode it has).\n"
      << "set -e\n"
      << "dest=\"${XDG_DATA_HOME:-$HOME/.local/share}/Varno/" << product.name << "\"\n"
      << "mkdir -p \"$dest\"\n"
      << "cat > \"$dest/" << program << "\" <<'PROGRAM'\n"
      << "#!/bin/sh\necho " << shellQuote (product.name + " " + product.version) << "\nPROGRAM\n"
      << "chmod +x \"$dest/" << program << "\"\n"
      << "cat > \"$dest/uninstall.sh\" <<UNINSTALL\n"
      << "#!/bin/sh\n"
      << reg << " delete " << shellQuote (key) << " || true\n"
      << "rm -rf \"$dest\"\n"
      << "UNINSTALL\n"
      << "chmod +x \"$dest/uninstall.sh\"\n"
      << reg << " set " << shellQuote (key + "\\DisplayName") << " " << shellQuote (product.name) << "\n"
      << reg << " set " << shellQuote (key + "\\DisplayVersion") << " " << shellQuote (product.version) << "\n"
      << reg << " set " << shellQuote (key + "\\Publisher") << " Varno\n"
      << reg << " set " << shellQuote (key + "\\UninstallString") << " \"\\\"$dest/uninstall.sh\\\"\"\n";
    return s;
}

// Makes a JSON object from name and value pairs; the var holds the reference-counted object from
// then on.
juce::var fileEntry (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object);
}
} // namespace

std::vector<CatalogueBuilder::Product> CatalogueBuilder::demoProducts()
{
    // Names the samples "<folder>/Sample 01.wav" and up, with the number zero-padded to two
    // digits.
    auto samples = [] (const juce::String& folder, int count, int sizeKiB)
    {
        std::vector<SampleFile> files;
        for (int i = 1; i <= count; ++i)
            files.push_back ({ folder + "/Sample " + juce::String (i).paddedLeft ('0', 2) + ".wav", sizeKiB });
        return files;
    };

    // The updated set differs from the earlier one in two ways: its seventh sample ("Sample 07")
    // has revision 1, and it adds one legato file. So a patch from 1.0.0 has one changed sample
    // and one new sample to carry.
    auto ensemble = [&samples] (bool updated)
    {
        auto files = samples ("Samples/Sustain", 24, 2048);
        if (updated)
        {
            files[6].revision = 1;
            files.push_back ({ "Samples/Legato/Sample 01.wav", 256 });
        }
        return files;
    };

    // Fields are in Product order: id, type, name, version, description, containers, then
    // offerTorrent and earlier. "Felt Piano" and "String Ensemble" turn off their torrents.
    return {
        { 101,
          "sound",
          "Felt Piano",
          "1.2.0",
          "An upright piano with felt between hammers and strings.",
          { { "Felt Piano.zyb", samples ("Samples/Felt", 12, 2048) } },
          false },
        { 102,
          "sound",
          "Glass Textures",
          "2.0.1",
          "Bowed and struck glass, in two parts.",
          { { "Glass Textures A.zyb", samples ("Bowed", 8, 2048) },
            { "Glass Textures B.zyb", samples ("Struck", 8, 2048) } } },
        { 103,
          "sound",
          "Analog Drums",
          "1.0.3",
          "Drum machines through tape, in three kits.",
          { { "Analog Drums Kit 1.zyb", samples ("Kit 1", 6, 1024) },
            { "Analog Drums Kit 2.zyb", samples ("Kit 2", 6, 1024) },
            { "Analog Drums Kit 3.zyb", samples ("Kit 3", 6, 1024) } } },
        // Updated from 1.0.0 by a patch: one sample recorded again and one added.
        { 104,
          "sound",
          "String Ensemble",
          "1.1.0",
          "A chamber string section, sustained and legato.",
          { { "String Ensemble.zyb", ensemble (true) } },
          false,
          { { "1.0.0", { { "String Ensemble.zyb", ensemble (false) } } } } },
        { 201, "soft", "Tavik Tuner", "1.1.0", "A chromatic tuner for the studio.", {} },
        { 202, "soft", "Varno Metronome", "2.3.0", "A metronome with swing and accents.", {} },
    };
}

bool CatalogueBuilder::isBuilt (const juce::File& cacheFolder)
{
    // Checks only that catalogue.json exists; `build` writes it last, so it exists only after a
    // build that succeeded.
    return cacheFolder.getChildFile (catalogueName).existsAsFile();
}

namespace
{
/** Builds what the store serves for one sound bank at its version (archive, torrent, patches from
    its earlier releases) and adds the bank's file entries; `size` becomes its containers' size. */
juce::Result buildSoundBank (const CatalogueBuilder::Product& product, const juce::File& files, const juce::File& work,
                             juce::Array<juce::var>& entries, juce::int64& size)
{
    // For example "Glass-Textures-2.0.1", used for the work folder and the archive's name.
    const auto base = slugOf (product.name) + "-" + product.version;
    const auto folder = work.getChildFile (base);
    if (auto result = buildRelease (folder, product, product.version, product.containers); result.failed())
        return result;

    // The rar switches are "a" to add, -ep1 to store the containers without their folder path,
    // -idq to keep quiet, and -m1 for the fastest compression.
    juce::StringArray rar{ "rar", "a", "-ep1", "-idq", "-m1" };
    const auto archive = files.getChildFile (base + ".rar");
    // The old archive is removed because "a" would add to an existing archive instead of replacing
    // it.
    archive.deleteFile();
    rar.add (archive.getFullPathName());
    for (const auto& container : product.containers)
        rar.add (folder.getChildFile (container.name).getFullPathName());
    if (auto result = run (rar); result.failed())
        return result;
    if (auto result = writeTorrent (archive, files.getChildFile (base + ".rar.torrent")); result.failed())
        return result;

    // Each earlier release's containers, to make the patches from.
    for (const auto& release : product.earlier)
        if (auto result = buildRelease (work.getChildFile (slugOf (product.name) + "-" + release.version), product,
                                        release.version, release.containers);
            result.failed())
            return result;

    for (const auto& container : product.containers)
    {
        const auto containerSize = folder.getChildFile (container.name).getSize();
        size += containerSize;
        auto entry =
            fileEntry ({ { "name", container.name },
                         { "size", containerSize },
                         { "link", "@BASE@/files/" + archive.getFileName() },
                         { "torrent", product.offerTorrent ? "@BASE@/files/" + archive.getFileName() + ".torrent"
                                                           : juce::String() } });
        const auto content = folder.getChildFile (container.name + ".content");
        juce::Array<juce::var> patches;
        for (const auto& release : product.earlier)
        {
            // A container that the earlier release does not have is skipped, so that release gets
            // no patch for it.
            const auto earlier =
                work.getChildFile (slugOf (product.name) + "-" + release.version).getChildFile (container.name);
            if (! earlier.existsAsFile())
                continue;
            // Named from the container's name without its extension, for example
            // "String-Ensemble-1.0.0-1.1.0.zybpatch".
            const auto patch = files.getChildFile (slugOf (container.name.upToLastOccurrenceOf (".", false, false))
                                                   + "-" + release.version + "-" + product.version + ".zybpatch");
            bool made = false;
            {
                fs2::FileSystem from (earlier, fs2::OpenMode::readOnly);
                made = from.isValid() && from.createPatch (content, patch);
            }
            // The digest is taken of the current content folder, which is what applying the patch
            // should produce.
            const auto digest = fs2::contentDigestOfFolder (content);
            if (! made || ! digest.has_value())
                return juce::Result::fail ("cannot make the patch " + patch.getFullPathName());
            patches.add (fileEntry ({ { "from", release.version },
                                      { "link", "@BASE@/files/" + patch.getFileName() },
                                      { "size", patch.getSize() },
                                      { "digest", *digest } }));
        }
        if (! patches.isEmpty())
            entry.getDynamicObject()->setProperty ("patches", patches);
        entries.add (entry);
    }
    // Only the work folders of this bank are removed here; the archive, torrent and patches stay
    // in "files".
    folder.deleteRecursively();
    for (const auto& release : product.earlier)
        work.getChildFile (slugOf (product.name) + "-" + release.version).deleteRecursively();
    return juce::Result::ok();
}

/** The product object of the catalogue, with what it offers built into `files`. */
juce::Result describeProduct (const CatalogueBuilder::Product& product, const CatalogueBuilder::Options& options,
                              const juce::File& files, const juce::File& work, juce::var& described)
{
    auto* object = new juce::DynamicObject();
    // `described` refers to the object from the start, so the properties set below show up through
    // it.
    described = juce::var (object);
    object->setProperty ("type", product.type);
    object->setProperty ("id", product.id);
    object->setProperty ("name", product.name);
    object->setProperty ("version", product.version);
    object->setProperty ("description", product.description);
    juce::Array<juce::var> entries;
    juce::int64 size = 0;

    // Any type other than "sound" is treated as an application.
    if (product.type == "sound")
    {
        if (auto result = buildSoundBank (product, files, work, entries, size); result.failed())
            return result;
    }
    else
    {
        const auto base = slugOf (product.name) + "-" + product.version;
        const auto installer = files.getChildFile (base + "-setup.sh");
        // Written as plain 8-bit text with no byte-order mark and with "\n" line ends, as the
        // shell expects.
        if (! installer.replaceWithText (installerScript (product, options.tavikReg), false, false, "\n"))
            return juce::Result::fail ("cannot write " + installer.getFullPathName());
        installer.setExecutePermission (true);
        // The product's size counts only the Linux installer.
        size = installer.getSize();
        // The Windows build's entry names an installer of its own. The demo has none to give,
        // so a stand-in takes its place; a Linux client never fetches it.
        const auto windowsInstaller = files.getChildFile (base + "-setup.exe");
        if (! windowsInstaller.replaceWithText ("Stand-in for the Windows installer of " + product.name
                                                    + "; the demo store has no Windows build.\n",
                                                false, false, "\n"))
            return juce::Result::fail ("cannot write " + windowsInstaller.getFullPathName());
        // Two entries, keyed by operating system; neither has a torrent.
        for (const auto& [os, file] : { std::pair{ "linux-x64", installer }, std::pair{ "winx64", windowsInstaller } })
            entries.add (
                fileEntry ({ { "os", os }, { "link", "@BASE@/files/" + file.getFileName() }, { "torrent", "" } }));
    }
    object->setProperty ("size", size);
    object->setProperty ("files", entries);
    return juce::Result::ok();
}

juce::Result writeCatalogue (const juce::File& file, const juce::Array<juce::var>& products)
{
    auto* catalogue = new juce::DynamicObject();
    catalogue->setProperty ("products", products);
    // The second argument is false, so the JSON is spread over several lines rather than written
    // on one.
    const auto text = juce::JSON::toString (juce::var (catalogue), false);
    return file.replaceWithText (text, false, false, "\n")
               ? juce::Result::ok()
               : juce::Result::fail ("cannot write " + file.getFullPathName());
}
} // namespace

juce::Result CatalogueBuilder::build (const Options& options)
{
    const auto files = options.cacheFolder.getChildFile ("files");
    const auto work = options.cacheFolder.getChildFile ("work");
    files.createDirectory();
    work.createDirectory();

    juce::Array<juce::var> products, previousProducts;
    bool anyEarlier = false;
    for (const auto& product : options.products)
    {
        // For a product with no earlier releases, the same var goes into both catalogues, so the
        // two arrays share one object.
        juce::var described;
        if (auto result = describeProduct (product, options, files, work, described); result.failed())
            return result;
        products.add (described);

        // Before the latest release, a bank with earlier ones was at the last of them.
        if (product.earlier.empty())
        {
            previousProducts.add (described);
            continue;
        }
        anyEarlier = true;
        // The copy stands for the bank at its last earlier release, with no releases before it, so
        // it builds that release's archive and torrent and no patches.
        auto previous = product;
        previous.version = product.earlier.back().version;
        previous.containers = product.earlier.back().containers;
        previous.earlier.clear();
        if (auto result = describeProduct (previous, options, files, work, described); result.failed())
            return result;
        previousProducts.add (described);
    }
    // Removed only after every product, since each call of `describeProduct` builds into it.
    work.deleteRecursively();

    const auto previousFile = options.cacheFolder.getChildFile (previousCatalogueName);
    // An old previous catalogue is removed, so that none is left behind when no product has
    // earlier releases.
    previousFile.deleteFile();
    if (anyEarlier)
        if (auto result = writeCatalogue (previousFile, previousProducts); result.failed())
            return result;
    // Written last, so that `isBuilt` is true only when every step before it succeeded.
    return writeCatalogue (options.cacheFolder.getChildFile (catalogueName), products);
}
} // namespace varno::store
