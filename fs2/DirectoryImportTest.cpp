// Importing disk folders with filters, cipher modes and a converter.

#include "fs2/AddOptions.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Header.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace varno::fs2;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
// A filter matching `files` by name and any folder by default; "test" is only its description.
std::shared_ptr<juce::FileFilter> wildcard (const juce::String& files, const juce::String& folders = "*")
{
    return std::make_shared<juce::WildcardFileFilter> (files, folders, "test");
}

/** name -> cipher mode of every file below `directory`, with paths. */
void collect (Directory& directory, const juce::String& prefix, std::map<juce::String, int>& out)
{
    for (auto it = directory.begin(); it != directory.end(); ++it)
    {
        auto* node = it->value.get();
        ASSERT_NE (node, nullptr);
        // Directories are recorded with a trailing "/" and -1, so one map compares folders and
        // file modes together.
        if (node->kind == INode::directoryKind)
        {
            out[prefix + it->key + "/"] = -1;
            collect (static_cast<Directory&> (*node), prefix + it->key + "/", out);
        }
        else
        {
            out[prefix + it->key] = static_cast<File&> (*node).cipherMode;
        }
    }
}

class DirectoryImportTest : public ::testing::Test
{
protected:
    DirectoryImportTest()
    {
        writeBytes (bank / "kick.wav", "kick");
        writeBytes (bank / "notes.txt", "notes");
        writeBytes (bank / "Loops/loop.wav", "loop");
        writeBytes (bank / "Loops/loop.tmp", "tmp");
        writeBytes (bank / "Cache/c.wav", "cache");
    }

    std::map<juce::String, int> import (const AddOptions& options)
    {
        std::map<juce::String, int> result;
        // The container is deleted and made afresh on each call, so every import starts from an
        // empty root.
        container.deleteFile();
        FileSystem fs (container, OpenMode::create);
        auto root = fs.getRootDirectory();
        EXPECT_TRUE (root->addFromDisk (bank.get(), options));
        collect (*root.get(), "", result);
        return result;
    }

    ScratchFolder scratch{ "import" };
    ScratchFolder bank{ "import-bank" };
    juce::File container = scratch / "bank.zyb";
};

TEST_F (DirectoryImportTest, FiltersChooseWhatIsAddedAndEnciphered)
{
    AddOptions options;
    options.recursive = true;
    options.cipherMode = 1;
    options.encryptFilter = wildcard ("*.wav");
    options.excludeFilter = wildcard ("*.tmp");
    // The folder pattern "Loops" admits only Loops, so Cache and its c.wav are left out, and
    // excludeFilter drops loop.tmp.
    options.filter = std::make_shared<juce::WildcardFileFilter> ("*", "Loops", "no cache");
    // kick.wav and loop.wav get 1 because encryptFilter accepts *.wav; notes.txt gets 0 because
    // that filter rejects it.
    EXPECT_EQ (import (options),
               (std::map<juce::String, int>{
                   { "Loops/", -1 }, { "Loops/loop.wav", 1 }, { "kick.wav", 1 }, { "notes.txt", 0 } }));

    options.encryptFilter = nullptr;
    options.plainFilter = wildcard ("kick.*");
    options.filter = nullptr;
    options.recursive = false;
    // When not recursive, Cache and Loops come in as empty directories. plainFilter keeps kick.wav
    // plain, and with no encryptFilter notes.txt takes cipherMode 1.
    EXPECT_EQ (import (options), (std::map<juce::String, int>{
                                     { "Cache/", -1 }, { "Loops/", -1 }, { "kick.wav", 0 }, { "notes.txt", 1 } }));
}

TEST_F (DirectoryImportTest, ExistingEntriesAreSkippedAndDataReadsBack)
{
    {
        FileSystem fs (container, OpenMode::create);
        fs.setCrypter ("stream", "k");
        juce::MemoryInputStream in ("old", 3, false);
        // A plain /kick.wav made first must survive the import untouched.
        ASSERT_NE (fs.createFile ("/kick.wav", 3, in, 0).get(), nullptr);

        AddOptions options;
        options.recursive = true;
        options.cipherMode = 2;
        EXPECT_TRUE (fs.getRootDirectory()->addFromDisk (bank.get(), options));
    }
    FileSystem fs (container, OpenMode::readOnly);
    fs.setCrypter ("stream", "k");
    Handle<File> kick (fs.getINode ("/kick.wav"));
    // Still 0 rather than 2, showing the existing entry was skipped.
    EXPECT_EQ (kick->cipherMode, 0);
    Handle<File> loop (fs.getINode ("/Loops/loop.wav"));
    ASSERT_NE (loop.get(), nullptr);
    EXPECT_EQ (loop->cipherMode, 2);
    // The crypter is set again after reopening, so the mode-2 data of loop.wav reads back as its
    // original bytes.
    auto in = loop->createInputStream();
    ASSERT_NE (in, nullptr);
    EXPECT_EQ (in->readEntireStreamAsString(), "loop");
}

TEST_F (DirectoryImportTest, VerboseLinesNameConvertedFiles)
{
    writeBytes (scratch / "converted.ogg", "ogg data");
    AddOptions options;
    juce::String out;
    options.onAdded = [&out] (const juce::String& line) { out << line << "\n"; };
    options.cipherMode = 1;
    options.encryptFilter = wildcard ("*.wav");
    // Every .wav is stored from one ogg file, while non-wav files pass through unchanged.
    options.converter = [this] (const juce::File& f)
    { return f.hasFileExtension ("wav") ? scratch / "converted.ogg" : f; };

    FileSystem fs (container, OpenMode::create);
    EXPECT_TRUE (fs.getRootDirectory()->addFromDisk (bank.get(), options));

    // kick.wav is "crypted" because the mode was picked from its own name, and the arrow shows the
    // file its data came from.
    EXPECT_TRUE (out.contains ("add crypted file: kick.wav -> converted.ogg\n")) << out;
    EXPECT_TRUE (out.contains ("add file: notes.txt\n")) << out;
    EXPECT_TRUE (out.contains ("add directory: Loops\n")) << out;

    Handle<File> kick (fs.getINode ("/kick.wav"));
    EXPECT_EQ (kick->createInputStream()->readEntireStreamAsString(), "ogg data");
}

TEST_F (DirectoryImportTest, UnreadableSourceWritesNothing)
{
    FileSystem fs (container, OpenMode::create);
    const auto end = fs.getHeader()->endOffset;
    EXPECT_EQ (fs.getRootDirectory()->createFile ("gone", scratch / "missing.wav", 0).get(), nullptr);
    // An unchanged endOffset shows that the failed open allocated nothing.
    EXPECT_EQ (fs.getHeader()->endOffset, end);

    AddOptions options;
    options.converter = [this] (const juce::File& f)
    { return f.getFileName() == "kick.wav" ? scratch / "missing.wav" : f; };
    // The converted kick.wav cannot be read, so the result is false, but notes.txt is still added.
    EXPECT_FALSE (fs.getRootDirectory()->addFromDisk (bank.get(), options));
    EXPECT_EQ (fs.getINode ("/kick.wav").get(), nullptr);
    EXPECT_NE (fs.getINode ("/notes.txt").get(), nullptr); // the others are still added

    options.converter = nullptr;
    // With no converter the std::function is empty and the call throws.
    EXPECT_THROW (fs.getRootDirectory()->addFromDisk (bank.get(), options), std::bad_function_call);
}

TEST_F (DirectoryImportTest, LinkToAFolderAboveIsNotFollowedForever)
{
    // The link inside Loops points at bank itself, which is already on the import chain, so it is
    // refused.
    ASSERT_TRUE (bank.get().createSymbolicLink (bank / "Loops/up", true));
    AddOptions options;
    options.recursive = true;
    const auto entries = import (options);
    EXPECT_EQ (entries.count ("Loops/up/"), 0u);
    EXPECT_EQ (entries.count ("Loops/loop.wav"), 1u);
}
} // namespace
