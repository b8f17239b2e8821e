// Writing patches from a folder and applying them, including damaged patch files.

#include "fs2/Patch.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Header.h"
#include "testing/TestSupport.h"
#include "fs2/testing/ContainerFiles.h"

#include <gtest/gtest.h>

using namespace varno::fs2;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

using varno::fs2::testing::bytesOf;
using varno::fs2::testing::readFile;

namespace
{

/** Builds patch files byte by byte. */
struct PatchBytes
{
    juce::MemoryOutputStream out;

    PatchBytes() { out.writeInt (Patch::magic); }
    PatchBytes& addFolder (const char* path)
    {
        out.writeInt (Patch::add);
        out.writeByte (1);
        out.writeString (path);
        return *this;
    }
    PatchBytes& addFile (const char* path, const std::string& data)
    {
        out.writeInt (Patch::add);
        out.writeByte (0);
        out.writeString (path);
        out.writeInt64 ((juce::int64) data.size());
        out.write (data.data(), data.size());
        return *this;
    }
    PatchBytes& replace (const char* path, const std::string& data)
    {
        out.writeInt (Patch::replace);
        out.writeString (path);
        out.writeInt64 ((juce::int64) data.size());
        out.write (data.data(), data.size());
        return *this;
    }
    PatchBytes& remove (const char* path)
    {
        out.writeInt (Patch::remove);
        out.writeString (path);
        return *this;
    }
    PatchBytes& raw (juce::int32 value)
    {
        out.writeInt (value);
        return *this;
    }
    std::string bytes() const { return std::string ((const char*) out.getData(), out.getDataSize()); }
};

class PatchTest : public ::testing::Test
{
protected:
    PatchTest()
    {
        FileSystem fs (container, OpenMode::create);
        fs.createDirectory ("/Samples");
        add (fs, "/Samples/kick.wav", "kick", 1);
        add (fs, "/notes.txt", "notes", 0);
    }

    static void add (FileSystem& fs, const juce::String& path, const std::string& data, int mode)
    {
        juce::MemoryInputStream in (data.data(), data.size(), false);
        ASSERT_NE (fs.createFile (path, (juce::int64) data.size(), in, mode).get(), nullptr);
    }

    bool apply (const std::string& patchBytes, PatchReport* report = nullptr)
    {
        writeBytes (patch, patchBytes);
        FileSystem fs (container, OpenMode::readWrite);
        return fs.applyPatch (patch, report);
    }

    ScratchFolder scratch{ "patch" };
    juce::File container = scratch / "bank.zyb";
    juce::File patch = scratch / "change.patch";
};

TEST_F (PatchTest, CommandsApplyInOrder)
{
    PatchReport report;
    ASSERT_TRUE (apply (PatchBytes()
                            .addFolder ("/Loops")
                            .addFile ("/Loops/loop.wav", "loop data")
                            .replace ("/Samples/kick.wav", "new kick") // enciphered: stays readable
                            .remove ("/notes.txt")
                            .bytes(),
                        &report));
    EXPECT_EQ (report.commands, 4);
    EXPECT_TRUE (report.problems.isEmpty()) << report.problems.joinIntoString ("\n");

    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/Loops/loop.wav"), "loop data");
    EXPECT_EQ (readFile (fs, "/Samples/kick.wav"), "new kick");
    EXPECT_EQ (Handle<File> (fs.getINode ("/Samples/kick.wav"))->cipherMode, 1);
    EXPECT_EQ (readFile (fs, "/notes.txt"), "<missing>");
    EXPECT_TRUE (fs.verifyChecksum());
}

TEST_F (PatchTest, CommandsThatCannotApplyKeepTheRestInStep)
{
    PatchReport report;
    ASSERT_TRUE (apply (PatchBytes()
                            .addFile ("/Missing/a.wav", "data that must be skipped")
                            .replace ("/Samples", "a directory is not a file")
                            .replace ("/nothing", "no such file")
                            .addFile ("/notes.txt", "already present")
                            .raw (0x12345678) // unknown: skipped, the next int32 is a command
                            .remove ("/nothing")
                            .addFile ("/b.wav", "after the failures")
                            .bytes(),
                        &report));
    EXPECT_EQ (report.commands, 6);
    EXPECT_EQ (report.problems.size(), 5) << report.problems.joinIntoString ("\n");

    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/b.wav"), "after the failures");
    EXPECT_EQ (readFile (fs, "/notes.txt"), "notes");
    EXPECT_EQ (readFile (fs, "/Samples/kick.wav"), "kick");
}

TEST_F (PatchTest, DamagedPatchesChangeNothingOrStopSafely)
{
    const auto endBefore = [this] { return FileSystem (container, OpenMode::readOnly).getHeader()->endOffset; }();

    EXPECT_FALSE (apply ("XXXX"));
    EXPECT_FALSE (apply ("2D"));
    EXPECT_FALSE (apply (""));
    {
        FileSystem fs (container, OpenMode::readWrite);
        EXPECT_FALSE (fs.applyPatch (scratch / "does-not-exist.patch"));
    }
    EXPECT_EQ (FileSystem (container, OpenMode::readOnly).getHeader()->endOffset, endBefore);

    // Cut inside a path: "/notes.txt" must not become "/notes" or "/".
    const auto cutPath = PatchBytes().remove ("/notes.txt").bytes();
    EXPECT_FALSE (apply (cutPath.substr (0, cutPath.size() - 5)));
    // Data shorter than its length: nothing of it is stored.
    const auto cutData = PatchBytes().addFile ("/c.wav", std::string (1000, 'c')).bytes();
    EXPECT_FALSE (apply (cutData.substr (0, cutData.size() - 1)));
    // A tail too short for a command.
    EXPECT_FALSE (apply (PatchBytes().remove ("/missing").bytes() + "ab"));

    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/notes.txt"), "notes");
    EXPECT_EQ (readFile (fs, "/c.wav"), "<missing>");
    EXPECT_EQ (fs.getHeader()->endOffset, endBefore);
}

// A container whose data no longer matches its checksum is damaged: patching it would store a
// checksum over the damage, so the patch is refused and the container keeps every byte.
TEST_F (PatchTest, DamagedContainerIsRefusedAndKeptAsItWas)
{
    auto bytes = readBytes (container);
    bytes[bytes.size() - 1] ^= 0x5a;
    writeBytes (container, bytes);

    PatchReport report;
    EXPECT_FALSE (apply (PatchBytes().addFile ("/b.wav", "new").bytes(), &report));
    EXPECT_EQ (report.failure, PatchReport::Failure::damagedContainer);
    EXPECT_EQ (report.commands, 0);
    EXPECT_TRUE (readBytes (container) == bytes);
    EXPECT_FALSE (FileSystem (container, OpenMode::readOnly).verifyChecksum());
}

// Replaced and removed data leave unused regions behind; closing rewrites a container whose unused
// share has grown too large, so that updates never make it much larger than a fresh one.
TEST_F (PatchTest, PatchedContainerStaysNearTheSizeOfAFreshOne)
{
    const auto sizeOfFresh = [this] (const std::string& big)
    {
        const auto fresh = scratch / "fresh.zyb";
        FileSystem fs (fresh, OpenMode::create);
        fs.createDirectory ("/Samples");
        add (fs, "/Samples/kick.wav", "kick", 1);
        add (fs, "/notes.txt", "notes", 0);
        add (fs, "/big.wav", big, 0);
        fs.close();
        return fresh.getSize();
    };

    ASSERT_TRUE (apply (PatchBytes().addFile ("/big.wav", bytesOf (300000, 1)).bytes()));
    for (int version = 2; version <= 4; ++version)
    {
        SCOPED_TRACE (version);
        const auto big = bytesOf (300000 + 1000 * version, version);
        PatchReport report;
        ASSERT_TRUE (
            apply (PatchBytes().replace ("/big.wav", big).remove ("/notes.txt").addFile ("/notes.txt", "notes").bytes(),
                   &report));
        EXPECT_TRUE (report.problems.isEmpty()) << report.problems.joinIntoString ("\n");

        EXPECT_LE ((double) container.getSize(), 1.10 * (double) sizeOfFresh (big));
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_TRUE (fs.verifyChecksum());
        EXPECT_TRUE (readFile (fs, "/big.wav") == big);
        EXPECT_EQ (Handle<File> (fs.getINode ("/Samples/kick.wav"))->cipherMode, 1);
        EXPECT_EQ (readFile (fs, "/Samples/kick.wav"), "kick");
        EXPECT_EQ (readFile (fs, "/notes.txt"), "notes");
        EXPECT_EQ (fs.getHeader()->name, "bank"); // the name that keys its name cipher
    }
}

// The library hands its reasons back; nothing it does shows on the standard streams (a program
// using it decides what to show).
TEST_F (PatchTest, NothingIsWrittenToTheStandardStreams)
{
    ScratchFolder folder{ "patch-quiet" };
    writeBytes (folder / "notes.txt", "changed notes");
    writeBytes (scratch / "foreign.zyb", "not a container");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_TRUE (fs.createPatch (folder.get(), patch)); // a replace and a removal
    }
    {
        FileSystem fs (container, OpenMode::readWrite);
        EXPECT_TRUE (fs.applyPatch (patch));
    } // closing digests the container and rewrites it without the replaced data
    {
        FileSystem fs (scratch / "foreign.zyb", OpenMode::readWrite);
        EXPECT_FALSE (fs.isValid());
    }
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (out, "");
    EXPECT_EQ (err, "");
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/notes.txt"), "changed notes");
    EXPECT_TRUE (fs.verifyChecksum());
}

// Entry names map into the folder as names: "~" is not the home folder, and a name that could
// reach elsewhere refuses the container before the patch file is touched.
TEST_F (PatchTest, CreatedPatchMapsEntryNamesInsideTheFolder)
{
    ScratchFolder folder{ "patch-folder" };
    writeBytes (folder / "Samples/kick.wav", "kick");
    writeBytes (folder / "notes.txt", "notes");
    writeBytes (juce::File (folder.get().getFullPathName() + "/~/.profile"), "profile");
    {
        FileSystem fs (container, OpenMode::readWrite);
        fs.createDirectory ("/~");
        add (fs, "/~/.profile", "profile", 0);
    }
    writeBytes (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".profile"), "home");
    {
        FileSystem fs (container, OpenMode::readOnly);
        ASSERT_TRUE (fs.createPatch (folder.get(), patch));
    }
    EXPECT_EQ (readBytes (patch), "2DYZ");

    {
        FileSystem fs (container, OpenMode::readWrite);
        auto root = fs.getRootDirectory();
        juce::MemoryInputStream data ("x", 1, false);
        ASSERT_TRUE (root->insert (Handle<INode> (fs.makeFile ("..", 1, data, 0))));
    }
    writeBytes (patch, "old patch");
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_FALSE (fs.createPatch (folder.get(), patch));
    EXPECT_EQ (readBytes (patch), "old patch");
}

TEST_F (PatchTest, CreatedPatchTurnsContainerIntoFolder)
{
    ScratchFolder folder{ "patch-folder" };
    writeBytes (folder / "Samples/kick.wav", "kick");
    writeBytes (folder / "notes.txt", "notes");
    {
        FileSystem fs (container, OpenMode::readOnly);
        ASSERT_TRUE (fs.createPatch (folder.get(), patch));
    }
    EXPECT_EQ (readBytes (patch), "2DYZ"); // unchanged: only the magic
    ASSERT_TRUE (apply (readBytes (patch)));

    writeBytes (folder / "Samples/kick.wav", "kick 2");
    writeBytes (folder / "Samples/snare.wav", "snare");
    (folder / "notes.txt").deleteFile();
    writeBytes (folder / "notes.txt/inside.txt", "was a file");
    {
        FileSystem fs (container, OpenMode::readOnly);
        ASSERT_TRUE (fs.createPatch (folder.get(), patch));
    }
    // Removals and replacements first (in container name order), then the additions, a folder
    // before its content; the additions follow the order in which the system lists the folder.
    const auto changes = PatchBytes().replace ("/Samples/kick.wav", "kick 2").remove ("/notes.txt").bytes();
    const auto snare = PatchBytes().addFile ("/Samples/snare.wav", "snare").bytes().substr (4);
    const auto moved =
        PatchBytes().addFolder ("/notes.txt").addFile ("/notes.txt/inside.txt", "was a file").bytes().substr (4);
    const auto written = readBytes (patch);
    EXPECT_TRUE (written == changes + snare + moved || written == changes + moved + snare);

    ASSERT_TRUE (apply (readBytes (patch)));
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/Samples/kick.wav"), "kick 2");
    EXPECT_EQ (readFile (fs, "/Samples/snare.wav"), "snare");
    EXPECT_EQ (readFile (fs, "/notes.txt/inside.txt"), "was a file");
}
} // namespace
