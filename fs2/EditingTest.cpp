// Replacing file data and removing entries of a writable container.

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
using varno::fs2::testing::addFile;
using varno::fs2::testing::readFile;

namespace
{

// Wraps `data` in a memory stream that does not copy it; `data` outlives the stream because both
// end with this call. Returns a null handle whenever replaceFile refuses or the copy falls short.
Handle<File> replace (FileSystem& fs, const juce::String& path, const std::string& data)
{
    juce::MemoryInputStream in (data.data(), data.size(), false);
    return fs.replaceFile (path, (juce::int64) data.size(), in);
}

// Each test works on one container file inside its own scratch folder; the first FileSystem opened
// with OpenMode::create makes it.
class EditingTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{ "editing" };
    juce::File container = scratch / "bank.zyb";
};

/** A source that holds `data` and then fails: its read returns -1 once the data is read. */
class FailingStream : public juce::InputStream
{
public:
    explicit FailingStream (std::string bytes) : data (std::move (bytes)) {}

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return false; }
    juce::int64 getPosition() override { return (juce::int64) position; }
    bool setPosition (juce::int64) override { return false; }

    int read (void* destination, int wanted) override
    {
        if (position >= data.size())
            return -1;
        const auto n = std::min ((size_t) wanted, data.size() - position);
        memcpy (destination, data.data() + position, n);
        position += n;
        return (int) n;
    }

private:
    std::string data;
    size_t position = 0;
};

// All cases share one container under distinct paths. Only the first case creates it; each later
// case reopens it for writing and adds its own file.
TEST_F (EditingTest, ReplacedDataReadsBackInEveryCipherMode)
{
    struct Case
    {
        int mode;
        size_t oldSize, newSize;
        bool inPlace;
    };
    // Enciphered files keep their mode and are stored in frames. New data always goes to a new
    // region, whatever its size, so that a copy that fails leaves the old data readable.
    const Case cases[] = {
        { 0, 100, 100, false },   { 0, 100, 101, false }, { 1, 1000, 1000, false }, { 1, 1000, 900, false },
        { 1, 1000, 1025, false }, { 2, 600, 600, false }, { 2, 600, 5000, false },  { 1, 0, 10, false },
    };

    // `n++` gives the path before the increment, so the first case uses "/f0" with seeds 1 and
    // 101, the second "/f1" with seeds 2 and 102.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "mode " << c.mode << ", " << c.oldSize << " -> " << c.newSize);
        const auto path = "/f" + juce::String (n++);
        const auto oldData = bytesOf (c.oldSize, n), newData = bytesOf (c.newSize, 100 + n);
        juce::int64 oldOffset = 0;
        {
            // The data cipher is given again on every open: close resets it, and mode-2 files
            // neither store nor read without it.
            FileSystem fs (container, container.existsAsFile() ? OpenMode::readWrite : OpenMode::create);
            fs.setCrypter ("blowfish", "data key");
            auto file = addFile (fs, path, oldData, c.mode);
            ASSERT_NE (file.get(), nullptr);
            // The old offset is kept to prove that replacing never reuses the old region, since
            // every case expects inPlace to be false.
            oldOffset = file->dataOffset;

            auto replaced = replace (fs, path, newData);
            ASSERT_NE (replaced.get(), nullptr);
            EXPECT_EQ (replaced->cipherMode, c.mode);
            EXPECT_EQ (replaced->dataOffset == oldOffset, c.inPlace);
            EXPECT_EQ (readFile (fs, path), newData);
        }
        // The writable file system was closed at the end of the block above, so this read-only
        // open sees only what reached the file.
        FileSystem fs (container, OpenMode::readOnly);
        fs.setCrypter ("blowfish", "data key");
        EXPECT_EQ (readFile (fs, path), newData);
        // Only plain data can be found byte for byte in the raw container, because enciphered data
        // is stored in frames.
        if (! c.inPlace && c.mode == 0 && c.oldSize > 0)
        {
            // The old bytes stay where they were: a small container is not rewritten.
            EXPECT_NE (readBytes (container).find (oldData), std::string::npos);
        }
    }
}

// A source that delivers fewer bytes than announced, or fails on the way: creating or replacing
// reports failure, and the container keeps reading what it held, in every cipher mode.
TEST_F (EditingTest, ShortCopiesFailAndLeaveTheContainerAsItWas)
{
    // The source announces 5000 bytes but holds only 2000, so every copy falls 3000 bytes short.
    const auto oldData = bytesOf (3000, 7);
    const auto announced = (juce::int64) 5000;
    const auto delivered = bytesOf (2000, 8);

    // Each attempt needs a fresh stream: createFile, replaceFile and setData each read up to all
    // 2000 bytes, and a used stream would give the next attempt nothing.
    struct Source
    {
        const char* what;
        std::function<std::unique_ptr<juce::InputStream>()> make;
    };
    const Source sources[] = {
        { "ends early",
          [&] { return std::make_unique<juce::MemoryInputStream> (delivered.data(), delivered.size(), false); } },
        { "fails midway", [&] { return std::make_unique<FailingStream> (delivered); } },
    };

    // Three modes times two sources make six runs. Each run deletes the container first, so every
    // run starts from a single 3000-byte file "/a".
    for (int mode : { 0, 1, 2 })
    {
        for (const auto& source : sources)
        {
            SCOPED_TRACE (::testing::Message() << "mode " << mode << ", a source that " << source.what);
            container.deleteFile();
            {
                FileSystem fs (container, OpenMode::create);
                fs.setCrypter ("blowfish", "data key");
                ASSERT_NE (addFile (fs, "/a", oldData, mode).get(), nullptr);
            }
            {
                FileSystem fs (container, OpenMode::readWrite);
                fs.setCrypter ("blowfish", "data key");
                // The failed create must leave no entry behind, even though its region was already
                // allocated and partly written.
                EXPECT_EQ (fs.createFile ("/new", announced, *source.make(), mode).get(), nullptr);
                EXPECT_EQ (fs.getINode ("/new").get(), nullptr);

                // replaceFile and a direct setData on the same entry must both fail and leave size
                // at 3000, so the file still points at its old region.
                EXPECT_EQ (fs.replaceFile ("/a", announced, *source.make()).get(), nullptr);
                Handle<File> a (fs.getINode ("/a"));
                ASSERT_NE (a.get(), nullptr);
                EXPECT_EQ (a->size, (juce::int64) oldData.size());
                EXPECT_FALSE (a->setData (announced, *source.make()));
                EXPECT_EQ (a->size, (juce::int64) oldData.size());
                EXPECT_TRUE (readFile (fs, "/a") == oldData);
            }

            {
                // The checksum still matches after the failed writes, because the close above
                // rewrote it over the container as it now stands.
                FileSystem fs (container, OpenMode::readOnly);
                fs.setCrypter ("blowfish", "data key");
                EXPECT_TRUE (fs.verifyChecksum());
                EXPECT_TRUE (readFile (fs, "/a") == oldData);
                EXPECT_EQ (readFile (fs, "/new"), "<missing>");
            }

            // It still opens for writing, and what comes next is stored whole.
            FileSystem fs (container, OpenMode::readWrite);
            fs.setCrypter ("blowfish", "data key");
            ASSERT_TRUE (fs.isValid());
            // A whole five-byte source now succeeds on the same container, so the short copies
            // before it left its allocation working.
            EXPECT_NE (replace (fs, "/a", "after").get(), nullptr);
            EXPECT_EQ (readFile (fs, "/a"), "after");
        }
    }
}

// Every refusal below must happen before anything is allocated, and the unchanged end offset
// proves it.
TEST_F (EditingTest, ReplaceRefusesWhatItCannotStore)
{
    FileSystem fs (container, OpenMode::create);
    fs.setCrypter ("stream", "k");
    ASSERT_NE (addFile (fs, "/enc", "secret", 2).get(), nullptr);
    ASSERT_NE (fs.createDirectory ("/dir").get(), nullptr);
    // Keeps the end offset so each refused replace can be checked for growing the container.
    const auto end = fs.getHeader()->endOffset;

    EXPECT_EQ (replace (fs, "/missing", "x").get(), nullptr);
    // "/dir" is a directory, so there is no file entry whose data could be replaced.
    EXPECT_EQ (replace (fs, "/dir", "x").get(), nullptr);
    EXPECT_EQ (replace (fs, "/dir/missing", "x").get(), nullptr);
    fs.setCrypter ("stream", ""); // no data cipher: mode-2 data cannot be stored
    EXPECT_EQ (replace (fs, "/enc", "other").get(), nullptr);
    EXPECT_EQ (fs.getHeader()->endOffset, end);

    Handle<File> file (fs.getINode ("/enc"));
    // A disk file that cannot be opened fails before any allocation, so the end offset and the
    // six-byte size of "secret" stay as they were.
    EXPECT_FALSE (file->setData (scratch / "does-not-exist"));
    EXPECT_EQ (fs.getHeader()->endOffset, end);
    EXPECT_EQ (file->size, 6);
}

// Mode 1 uses the container's own cipher, so no setCrypter call is needed. Its 777 bytes are
// stored as 1024, two 512-byte frames: (777 + 511) / 512 * 512.
TEST_F (EditingTest, SetDataFromDiskFile)
{
    writeBytes (scratch / "new.wav", bytesOf (777, 1));
    {
        FileSystem fs (container, OpenMode::create);
        auto file = addFile (fs, "/a.wav", "old", 1);
        ASSERT_TRUE (file->setData (scratch / "new.wav"));
    }
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (readFile (fs, "/a.wav"), bytesOf (777, 1));
}

TEST_F (EditingTest, RemovingADirectoryRemovesItsSubtree)
{
    juce::int64 end = 0;
    {
        FileSystem fs (container, OpenMode::create);
        ASSERT_NE (fs.createDirectory ("/a").get(), nullptr);
        ASSERT_NE (fs.createDirectory ("/a/b").get(), nullptr);
        ASSERT_NE (addFile (fs, "/a/b/x", "x", 0).get(), nullptr);
        ASSERT_NE (addFile (fs, "/a/y", "y", 1).get(), nullptr);
        ASSERT_NE (addFile (fs, "/keep", "k", 0).get(), nullptr);

        // "/keep" is a file, so "/keep/x" has no directory to remove it from and fails like a
        // missing path.
        EXPECT_FALSE (fs.remove ("/missing"));
        EXPECT_FALSE (fs.remove ("/missing/x"));
        EXPECT_FALSE (fs.remove ("/keep/x"));
        // Removal allocates nothing and frees no space in place, so the end offset must stay the
        // same until the container is closed.
        end = fs.getHeader()->endOffset;
        EXPECT_TRUE (fs.remove ("/a"));
        EXPECT_EQ (fs.getINode ("/a").get(), nullptr);
        EXPECT_EQ (fs.getHeader()->endOffset, end);
    }
    // Most of the container was removed: closing rewrote it without the unused regions.
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_EQ (fs.getINode ("/a").get(), nullptr);
    EXPECT_EQ (fs.getINode ("/a/b/x").get(), nullptr);
    EXPECT_EQ (readFile (fs, "/keep"), "k");
    EXPECT_LT (fs.getHeader()->endOffset, end);
    EXPECT_TRUE (fs.verifyChecksum());
}
// A container that cannot be rewritten (its data cipher was not given) is closed as it is: whole,
// readable, with no copy left beside it. Given the cipher, the same close rewrites it.
TEST_F (EditingTest, ContainerThatCannotBeRewrittenIsKeptWhole)
{
    {
        // "/keyed" (mode 2) can be re-enciphered only with the data cipher. Removing the
        // 100000-byte "/big" leaves most of the container unused, which makes closing it try a
        // rewrite.
        FileSystem fs (container, OpenMode::create);
        fs.setCrypter ("light", "data key");
        ASSERT_NE (addFile (fs, "/keyed", bytesOf (2000, 1), 2).get(), nullptr);
        ASSERT_NE (addFile (fs, "/big", bytesOf (100000, 2), 0).get(), nullptr);
    }

    // In the first pass, without the cipher, the rewrite cannot be done and its problem is
    // reported. The region of "/big" therefore stays in the file. In the second pass, with the
    // cipher, that same unused region lets the rewrite shrink the container, although only the
    // ten-byte "/big0" is removed then.
    for (const bool keyed : { false, true })
    {
        SCOPED_TRACE (keyed ? "with the data cipher" : "without the data cipher");
        const auto before = container.getSize();
        juce::StringArray problems;
        {
            FileSystem fs (container, OpenMode::readWrite);
            if (keyed)
                fs.setCrypter ("light", "data key");
            // `(int) keyed` names the new file "/big0" in the first pass and "/big1" in the
            // second, so the second pass removes the file the first one added.
            ASSERT_NE (addFile (fs, "/big" + juce::String ((int) keyed), bytesOf (10, 3), 0).get(), nullptr);
            ASSERT_TRUE (fs.remove (keyed ? "/big0" : "/big"));
            EXPECT_TRUE (fs.close (&problems));
        }
        EXPECT_EQ (problems.size(), keyed ? 0 : 1) << problems.joinIntoString ("\n");
        EXPECT_EQ (container.getSize() < before, keyed);

        juce::Array<juce::File> beside;
        scratch.get().findChildFiles (beside, juce::File::findFilesAndDirectories, false, "*");
        // The scratch folder must hold only the container, whether or not the close rewrote it.
        EXPECT_EQ (beside.size(), 1); // no copy left behind

        FileSystem fs (container, OpenMode::readOnly);
        fs.setCrypter ("light", "data key");
        EXPECT_TRUE (fs.verifyChecksum());
        EXPECT_TRUE (readFile (fs, "/keyed") == bytesOf (2000, 1));
        EXPECT_EQ (readFile (fs, "/big"), "<missing>");
    }
}
} // namespace
