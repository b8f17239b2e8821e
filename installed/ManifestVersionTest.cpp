/*
 * Tests reading a container's manifest content version, and how the sound-bank scan picks a
 * product's installed version from it. The first test writes containers through the legacy writer,
 * with plain or enciphered names and manifests, and through fs2::FileSystem, with the manifest as
 * a file or a directory. It also feeds in foreign bytes, and checks the return value, the version,
 * and that the file's bytes are unchanged. The second test scans one product over differently
 * ordered file lists in a shared install folder.
 */
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/testing/LegacyContainer.h"
#include "installed/SoundBankLibrary.h"
#include "installed/ZybContainer.h"
#include "installed/test/ManifestChunk.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed
{
namespace
{
// The manifest is found only under exactly this name; the case table shows an upper-cased spelling
// is not matched.
const char* const manifestName = ".__manifest__.";

// The manifest body is two chunks: the XML holding ContentVersion first, then a second unrelated
// chunk, so reading must stop after the first.
std::string manifest (const char* version)
{
    return chunk (std::string ("<Manifest><Main><Name>Bank</Name><ContentVersion>") + version
                  + "</ContentVersion></Main></Manifest>")
           + chunk ("second chunk");
}

struct ContainerFile
{
    const char* name;
    std::string content;
    // Passed straight to the writer's addFile; 0 is the default, and the table uses 1 for the
    // enciphered-manifest case.
    int cipherMode = 0;
};

/** Writes a container with the given files at its root. */
void writeContainer (const juce::File& path, const std::vector<ContainerFile>& files, bool namesEnciphered = false)
{
    fs2::testing::LegacyContainerWriter writer (path, path.getFileNameWithoutExtension(), namesEnciphered);
    for (const auto& file : files)
    {
        juce::MemoryInputStream data (file.content.data(), file.content.size(), false);
        writer.addFile (file.name, data, (juce::int64) file.content.size(), file.cipherMode);
    }
    ASSERT_TRUE (writer.finish());
}
} // namespace

TEST (ManifestVersion, ReadsTheContentVersionOfAContainer)
{
    testing::ScratchFolder scratch ("manifest");
    const ContainerFile samples{ "Samples.bin", std::string (5000, 's') };

    struct Case
    {
        const char* name;
        std::vector<ContainerFile> files;
        bool namesEnciphered;
        bool result;
        const char* version;
    };
    // A case may return true yet keep "unchanged": a manifest that parses but has no
    // ContentVersion counts as read, while a missing, misnamed, truncated or empty manifest
    // returns false.
    const Case cases[] = {
        { "plain manifest", { samples, { manifestName, manifest ("1.2.3") } }, false, true, "1.2.3" },
        { "enciphered names", { samples, { manifestName, manifest ("1.2.4") } }, true, true, "1.2.4" },
        { "manifest enciphered (mode 1)", { { manifestName, manifest ("1.2.5"), 1 }, samples }, true, true, "1.2.5" },
        { "no manifest", { samples }, false, false, "unchanged" },
        { "name differs in case", { { ".__MANIFEST__.", manifest ("9") } }, false, false, "unchanged" },
        { "no ContentVersion", { { manifestName, chunk ("<Manifest><Main/></Manifest>") } }, false, true, "unchanged" },
        { "chunk cut short", { { manifestName, chunk ("<Manifest/>").substr (0, 8) } }, false, false, "unchanged" },
        { "empty manifest", { { manifestName, "" } }, false, false, "unchanged" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case rewrites the same Bank.zyb, so each result depends only on that case's files.
        const auto container = scratch / "Bank.zyb";
        writeContainer (container, c.files, c.namesEnciphered);
        const auto before = testing::readBytes (container);

        // Starting from a sentinel shows whether the version was written at all, not just what it
        // holds.
        juce::String version ("unchanged");
        EXPECT_EQ (readManifestVersion (container, version), c.result);
        EXPECT_EQ (version, c.version);
        EXPECT_EQ (testing::readBytes (container), before); // reading never writes
    }

    // Containers the library itself writes: the manifest as a file, and as a directory.
    for (const bool asDirectory : { false, true })
    {
        SCOPED_TRACE (asDirectory ? "version 3, manifest directory" : "version 3, manifest file");
        const auto container = scratch / (asDirectory ? "V3Dir.zyb" : "V3.zyb");
        {
            fs2::FileSystem fileSystem (container, fs2::OpenMode::create);
            ASSERT_TRUE (fileSystem.isValid());
            const auto bytes = manifest ("3.0.1");
            juce::MemoryInputStream data (bytes.data(), bytes.size(), false);
            if (asDirectory)
                ASSERT_NE (fileSystem.createDirectory (manifestName).get(), nullptr);
            else
                ASSERT_NE (fileSystem.createFile (manifestName, (juce::int64) bytes.size(), data, 0).get(), nullptr);
        }
        juce::String version ("unchanged");
        // A manifest stored as a directory is not read: false, and the version stays untouched.
        EXPECT_EQ (readManifestVersion (container, version), ! asDirectory);
        EXPECT_EQ (version, asDirectory ? "unchanged" : "3.0.1");
    }

    // Files that merely begin like a known format, and an empty file, must all return false
    // without touching the version.
    for (const auto& foreign : { "VrnFS older format", "ZYB2 but nothing else", "" })
    {
        SCOPED_TRACE (foreign);
        testing::writeBytes (scratch / "Foreign.zyb", foreign);
        juce::String version ("unchanged");
        EXPECT_FALSE (readManifestVersion (scratch / "Foreign.zyb", version));
        EXPECT_EQ (version, "unchanged");
    }
}

TEST (ManifestVersion, TheLastContainerWithAVersionGivesTheProductsVersion)
{
    testing::ScratchFolder scratch ("manifest-scan");
    const auto install = scratch.get();
    writeContainer (install.getChildFile ("A.zyb"), { { manifestName, manifest ("1.0.0") } });
    writeContainer (install.getChildFile ("B.zyb"), { { manifestName, manifest ("2.0.0") } });
    writeContainer (install.getChildFile ("NoVersion.zyb"), { { "x", "y" } });
    testing::writeBytes (install.getChildFile ("Old.zyb"), "VrnFS");

    struct Case
    {
        juce::StringArray files;
        const char* version;
    };
    // Order decides: the last listed container with a version wins, so A then B gives 2.0.0 and B
    // then A gives 1.0.0. Files without a version are skipped, and with none found the product
    // keeps its default 0.0.0 while still counting as installed.
    const Case cases[] = {
        { { "A.zyb", "B.zyb" }, "2.0.0" },
        { { "B.zyb", "A.zyb" }, "1.0.0" },
        { { "B.zyb", "NoVersion.zyb", "Old.zyb" }, "2.0.0" },
        { { "NoVersion.zyb" }, "0.0.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.files.joinIntoString (" "));
        SoundBankProduct product;
        product.name = "Bank";
        product.files = c.files;
        std::vector<SoundBankProduct> products{ product };
        SoundBankLibrary (install).scanSoundBanks (products, false);
        EXPECT_TRUE (products[0].installed);
        EXPECT_EQ (products[0].installedVersion, c.version);
    }
}
} // namespace varno::installed
