// Containers with enciphered names and enciphered file data, new and of format version 2.

#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Header.h"
#include "fs2/testing/ContainerBytes.h"
#include "fs2/testing/LegacyContainer.h"
#include "testing/TestSupport.h"
#include "fs2/testing/ContainerFiles.h"

#include <gtest/gtest.h>

using namespace varno::fs2;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;

using varno::fs2::testing::bytesOf;
using varno::fs2::testing::addFile;
using varno::fs2::testing::readFile;

namespace
{

bool contains (const std::string& haystack, const std::string& needle)
{
    return haystack.find (needle) != std::string::npos;
}

// Each test gets a fresh scratch folder and a container path inside it.
class CryptedContainerTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{ "crypted" };
    juce::File container = scratch / "Strings.zyb";
};

TEST_F (CryptedContainerTest, EncipheredNamesAndDataRoundTrip)
{
    // Three payloads of different sizes and seeds, one for each of the cipher modes 0, 1 and 2.
    const auto plain = bytesOf (3000, 1), own = bytesOf (1000, 2), light = bytesOf (513, 3);
    {
        FileSystem fs (container, OpenMode::create);
        // The data cipher is chosen before the file of cipher mode 2, which needs it, is added.
        fs.setCrypter ("light", "data key");
        ASSERT_NE (fs.createDirectory ("/SamplesFolderName").get(), nullptr);
        ASSERT_NE (addFile (fs, "/SamplesFolderName/PlainSampleName.wav", plain, 0).get(), nullptr);
        ASSERT_NE (addFile (fs, "/OwnCipherSampleName.wav", own, 1).get(), nullptr);
        ASSERT_NE (addFile (fs, "/DataCipherSampleName.wav", light, 2).get(), nullptr);
        // An empty file in cipher mode 1 must read back as empty.
        ASSERT_NE (addFile (fs, "/Empty.wav", {}, 1).get(), nullptr);
    }

    // Neither the names nor the enciphered data appear in the file.
    const auto bytes = readBytes (container);
    for (const char* name :
         { "SamplesFolderName", "PlainSampleName", "OwnCipherSampleName", "DataCipherSampleName", "Root" })
        EXPECT_FALSE (contains (bytes, name)) << name;
    // Cipher mode 0 stores data as it is, so its opening bytes appear in the file; the first 16
    // bytes of the two enciphered payloads do not.
    EXPECT_TRUE (contains (bytes, plain.substr (0, 64)));
    EXPECT_FALSE (contains (bytes, own.substr (0, 16)));
    EXPECT_FALSE (contains (bytes, light.substr (0, 16)));

    FileSystem fs (container, OpenMode::readOnly);
    ASSERT_TRUE (fs.isValid());
    EXPECT_EQ (readFile (fs, "SamplesFolderName/PlainSampleName.wav"), plain);
    EXPECT_EQ (readFile (fs, "OwnCipherSampleName.wav"), own);
    EXPECT_EQ (readFile (fs, "Empty.wav"), "");
    EXPECT_EQ (readFile (fs, "DataCipherSampleName.wav"), "<null>"); // no data cipher chosen yet

    fs.setCrypter ("light", "another key");
    // A wrong key does not read back the original bytes.
    EXPECT_NE (readFile (fs, "DataCipherSampleName.wav"), light);
    fs.setCrypter ("light", "data key");
    EXPECT_EQ (readFile (fs, "DataCipherSampleName.wav"), light);
    fs.setCrypter ("Light", "data key"); // names are compared exactly: no cipher
    EXPECT_EQ (readFile (fs, "DataCipherSampleName.wav"), "<null>");

    // An open stream keeps the cipher it was opened with.
    fs.setCrypter ("light", "data key");
    // The stream is opened while the right key is set; changing the crypter afterwards must not
    // change what it reads.
    auto open = Handle<File> (fs.getINode ("DataCipherSampleName.wav"))->createInputStream();
    fs.setCrypter ("stream", "yet another key");
    ASSERT_NE (open, nullptr);
    std::string got (light.size(), '\0');
    EXPECT_EQ (open->read (got.data(), (int) got.size()), (int) got.size());
    EXPECT_EQ (got, light);
}

TEST_F (CryptedContainerTest, FrameLayoutOfAnEncipheredFile)
{
    juce::uint64 dataOffset = 0, recordId = 0;
    {
        FileSystem fs (container, OpenMode::create);
        auto file = addFile (fs, "/a", bytesOf (1000, 5), 1);
        ASSERT_NE (file.get(), nullptr);
        dataOffset = (juce::uint64) file->dataOffset;
        recordId = file.getId();
        EXPECT_EQ (file->size, 1000);
    }
    // 1024 bytes of frames, rounded up to the granule of 17: a region of 1037.
    EXPECT_EQ (recordId, dataOffset + 1037 + 8);
    const auto bytes = readBytes (container);
    // The 8 bytes before the data hold the region's length. 1024 bytes of frames take 61 granules
    // of 17, and 61 × 17 = 1037, since 60 granules would hold only 1020.
    EXPECT_EQ (varno::fs2::testing::int64At (bytes, dataOffset - 8), 1037);

    FileSystem fs (container, OpenMode::readOnly);
    Handle<File> file (fs.getINode ("/a"));
    auto in = file->createInputStream();
    ASSERT_NE (in, nullptr);
    // The stream reports the plain size, 1000, not the size of the enciphered region.
    EXPECT_EQ (in->getTotalLength(), 1000);
    EXPECT_EQ (readFile (fs, "/a"), bytesOf (1000, 5));
}

TEST_F (CryptedContainerTest, UnstorableCipherModesAreRefusedWithoutWriting)
{
    FileSystem fs (container, OpenMode::create);
    // The end offset before any attempt; a refused file must leave it unchanged.
    const auto before = fs.getHeader()->endOffset;
    const auto data = bytesOf (100, 6);

    // Mode 2 has no data cipher chosen yet; 3, -1 and 255 are refused as well.
    for (int mode : { 2, 3, -1, 255 })
    {
        SCOPED_TRACE (mode);
        EXPECT_EQ (addFile (fs, "/x" + juce::String (mode), data, mode).get(), nullptr);
        EXPECT_EQ (fs.getHeader()->endOffset, before);
    }
    fs.setCrypter ("stream", ""); // an empty key chooses no cipher
    EXPECT_EQ (addFile (fs, "/y", data, 2).get(), nullptr);
    EXPECT_EQ (fs.getHeader()->endOffset, before);
    // A refused file leaves no entry behind.
    EXPECT_EQ (fs.getINode ("/y").get(), nullptr);
}

TEST_F (CryptedContainerTest, VersionTwoContainersReadBack)
{
    for (bool namesEncrypted : { true, false })
    {
        SCOPED_TRACE (namesEncrypted ? "names enciphered" : "plain names");
        const auto path = scratch / (namesEncrypted ? "old.zyb" : "oldplain.zyb");
        const auto a = bytesOf (1500, 7), b = bytesOf (10, 8);
        {
            // Writes a container of format version 2 with one enciphered file and one plain one.
            varno::fs2::testing::LegacyContainerWriter writer (path, "old", namesEncrypted);
            juce::MemoryInputStream inA (a.data(), a.size(), false), inB (b.data(), b.size(), false);
            writer.addFile ("enciphered.wav", inA, (juce::int64) a.size(), 1);
            writer.addFile ("plain.txt", inB, (juce::int64) b.size(), 0);
            ASSERT_TRUE (writer.finish());
        }
        // The file name appears in the bytes exactly when names are not enciphered.
        EXPECT_EQ (contains (readBytes (path), "enciphered.wav"), ! namesEncrypted);

        FileSystem fs (path, OpenMode::readOnly);
        ASSERT_TRUE (fs.isValid());
        EXPECT_EQ (fs.getVersion(), 2);
        // The checksum of a version 2 container verifies.
        EXPECT_TRUE (fs.verifyChecksum());
        EXPECT_EQ (readFile (fs, "/enciphered.wav"), a);
        EXPECT_EQ (readFile (fs, "/plain.txt"), b);
    }
}
} // namespace
