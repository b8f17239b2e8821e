#include "store/CatalogueBuilder.h"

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
constexpr const char* uninstallKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

/** The address the torrents name as their web seed; the server puts its own in their place. */
constexpr const char* placeholderSeed = "http://127.0.0.1:1/files/";

juce::String slugOf (const juce::String& name)
{
    return name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ")
        .trim()
        .replaceCharacter (' ', '-');
}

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
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    return out.getMemoryBlock();
}

/** Sample data that compresses like audio does (poorly): deterministic noise. */
juce::MemoryBlock sampleData (int sizeKiB, juce::int64 seed)
{
    juce::MemoryBlock data ((size_t) sizeKiB * 1024);
    juce::Random random (seed);
    auto* bytes = static_cast<uint8_t*> (data.getData());
    for (size_t i = 0; i < data.getSize(); ++i)
        bytes[i] = (uint8_t) random.nextInt (256);
    return data;
}

juce::Result writeContainer (const juce::File& file, const CatalogueBuilder::Product& product,
                             const CatalogueBuilder::Container& container)
{
    file.deleteFile();
    {
        fs2::FileSystem fs (file, false);
        if (! fs.isValid())
            return juce::Result::fail ("cannot create " + file.getFullPathName());

        const auto manifest = manifestFor (product.name, product.version);
        juce::MemoryInputStream manifestStream (manifest, false);
        if (fs.createFile (".__manifest__.", (juce::int64) manifest.getSize(), manifestStream, 0).get() == nullptr)
            return juce::Result::fail ("cannot write the manifest of " + file.getFullPathName());

        juce::int64 seed = product.id * 1000;
        for (const auto& sample : container.files)
        {
            juce::StringArray folders;
            folders.addTokens (sample.path.upToLastOccurrenceOf ("/", false, false), "/", {});
            juce::String folder;
            for (const auto& part : folders)
            {
                folder += (folder.isEmpty() ? "" : "/") + part;
                if (fs.getINode (folder).get() == nullptr && fs.createDirectory (folder).get() == nullptr)
                    return juce::Result::fail ("cannot make " + folder + " in " + file.getFullPathName());
            }
            const auto data = sampleData (sample.sizeKiB, ++seed);
            juce::MemoryInputStream in (data, false);
            if (fs.createFile (sample.path, (juce::int64) data.getSize(), in, 0).get() == nullptr)
                return juce::Result::fail ("cannot write " + sample.path + " into " + file.getFullPathName());
        }
    }
    return juce::Result::ok();
}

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
        lt::add_files (storage, content.getFullPathName().toStdString());
        lt::create_torrent maker (storage);
        maker.add_url_seed (placeholderSeed);
        lt::set_piece_hashes (maker, content.getParentDirectory().getFullPathName().toStdString());
        std::vector<char> encoded;
        lt::bencode (std::back_inserter (encoded), maker.generate());
        return torrentFile.replaceWithData (encoded.data(), encoded.size())
                   ? juce::Result::ok()
                   : juce::Result::fail ("cannot write " + torrentFile.getFullPathName());
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail (juce::String ("torrent of ") + content.getFileName() + ": " + e.what());
    }
}

juce::String installerScript (const CatalogueBuilder::Product& product, const juce::File& tavikReg)
{
    const auto program = slugOf (product.name).toLowerCase();
    const auto key = juce::String (uninstallKey) + product.name.removeCharacters (" ") + "_is1";
    const auto reg = shellQuote (tavikReg.getFullPathName());

    juce::String s;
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
    auto samples = [] (const juce::String& folder, int count, int sizeKiB)
    {
        std::vector<SampleFile> files;
        for (int i = 1; i <= count; ++i)
            files.push_back ({ folder + "/Sample " + juce::String (i).paddedLeft ('0', 2) + ".wav", sizeKiB });
        return files;
    };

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
        { 201, "soft", "Tavik Tuner", "1.1.0", "A chromatic tuner for the studio.", {} },
        { 202, "soft", "Varno Metronome", "2.3.0", "A metronome with swing and accents.", {} },
    };
}

bool CatalogueBuilder::isBuilt (const juce::File& cacheFolder)
{
    return cacheFolder.getChildFile ("catalogue.json").existsAsFile();
}

juce::Result CatalogueBuilder::build (const Options& options)
{
    const auto files = options.cacheFolder.getChildFile ("files");
    const auto work = options.cacheFolder.getChildFile ("work");
    files.createDirectory();
    work.createDirectory();

    juce::Array<juce::var> products;
    for (const auto& product : options.products)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("type", product.type);
        object->setProperty ("id", product.id);
        object->setProperty ("name", product.name);
        object->setProperty ("version", product.version);
        object->setProperty ("description", product.description);
        juce::Array<juce::var> entries;
        juce::int64 size = 0;

        const auto base = slugOf (product.name) + "-" + product.version;
        if (product.type == "sound")
        {
            const auto folder = work.getChildFile (base);
            folder.deleteRecursively();
            folder.createDirectory();
            juce::StringArray rar{ "rar", "a", "-ep1", "-idq", "-m1" };
            const auto archive = files.getChildFile (base + ".rar");
            archive.deleteFile();
            rar.add (archive.getFullPathName());
            for (const auto& container : product.containers)
            {
                const auto file = folder.getChildFile (container.name);
                if (auto result = writeContainer (file, product, container); result.failed())
                    return result;
                rar.add (file.getFullPathName());
            }
            if (auto result = run (rar); result.failed())
                return result;
            if (auto result = writeTorrent (archive, files.getChildFile (base + ".rar.torrent")); result.failed())
                return result;

            for (const auto& container : product.containers)
            {
                const auto containerSize = folder.getChildFile (container.name).getSize();
                size += containerSize;
                entries.add (fileEntry (
                    { { "name", container.name },
                      { "size", containerSize },
                      { "link", "@BASE@/files/" + archive.getFileName() },
                      { "torrent", product.offerTorrent ? "@BASE@/files/" + archive.getFileName() + ".torrent"
                                                        : juce::String() } }));
            }
            folder.deleteRecursively();
        }
        else
        {
            const auto installer = files.getChildFile (base + "-setup.sh");
            if (! installer.replaceWithText (installerScript (product, options.tavikReg), false, false, "\n"))
                return juce::Result::fail ("cannot write " + installer.getFullPathName());
            installer.setExecutePermission (true);
            size = installer.getSize();
            // The Windows build's entry names an installer of its own. The demo has none to give,
            // so a stand-in takes its place; a Linux client never fetches it.
            const auto windowsInstaller = files.getChildFile (base + "-setup.exe");
            if (! windowsInstaller.replaceWithText ("Stand-in for the Windows installer of " + product.name
                                                        + "; the demo store has no Windows build.\n",
                                                    false, false, "\n"))
                return juce::Result::fail ("cannot write " + windowsInstaller.getFullPathName());
            for (const auto& [os, file] :
                 { std::pair{ "linux-x64", installer }, std::pair{ "winx64", windowsInstaller } })
                entries.add (
                    fileEntry ({ { "os", os }, { "link", "@BASE@/files/" + file.getFileName() }, { "torrent", "" } }));
        }
        object->setProperty ("size", size);
        object->setProperty ("files", entries);
        products.add (juce::var (object));
    }
    work.deleteRecursively();

    auto* catalogue = new juce::DynamicObject();
    catalogue->setProperty ("products", products);
    const auto text = juce::JSON::toString (juce::var (catalogue), false);
    return options.cacheFolder.getChildFile ("catalogue.json").replaceWithText (text, false, false, "\n")
               ? juce::Result::ok()
               : juce::Result::fail ("cannot write the catalogue");
}
} // namespace varno::store
