/*
 * Tests FileSystem by building containers in a scratch folder, closing them and checking the bytes
 * on disk against the layout the header describes. The tests cover the layout and checksum of a
 * new container, how regions are allocated, how read-only and damaged files are refused without a
 * byte being changed, and how loaded objects are shared between handles and threads. Most tests
 * create a container inside an inner scope first. Its FileSystem is then destroyed and the file
 * closed before the bytes are read back or the file is reopened in another mode. The last tests
 * build a version 2 container by hand and read and edit it.
 */
#include "fs2/FileSystem.h"

#include "fs2/BPTreeNode.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/Header.h"
#include "fs2/testing/ContainerBytes.h"
#include "fs2/testing/ContainerFiles.h"
#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <thread>

using namespace varno::fs2;
using namespace varno::fs2::testing;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
class FileSystemTest : public ::testing::Test
{
protected:
    // Each test gets its own folder, so a file left by one test never reaches another.
    ScratchFolder scratch{ "fs" };
    juce::File container = scratch / "bank.zyb";
};

// Returns the 16 raw MD5 bytes over the same span the header's checksum covers, from offset 24 to
// the end. Tests compare it with bytes 8 to 24 of a file.
std::string md5Of (const std::string& bytes)
{
    return std::string ((const char*) juce::MD5 (bytes.data() + 24, bytes.size() - 24).getRawChecksumData().getData(),
                        16);
}

TEST_F (FileSystemTest, NewContainerHasTheFixedLayout)
{
    {
        FileSystem fs (container, OpenMode::create);
        EXPECT_TRUE (fs.isValid());
        EXPECT_EQ (fs.getVersion(), 3);
        ASSERT_NE (fs.getRootDirectory().get(), nullptr);
        EXPECT_EQ (fs.getRootDirectory().getId(), 328u);
    }

    const auto bytes = readBytes (container);
    // Header 320, then an 8-byte length prefix at 320 and the root at 328 (272 long, ending at
    // 600). Then a prefix at 600 and the tree at 608 (34 long). The end offset is 608 + 34 = 642,
    // but only the tree's 28-byte record is written, so the file ends at 636.
    ASSERT_EQ (bytes.size(), 636u); // the tree record at 608 is the last thing written
    EXPECT_EQ (bytes.substr (0, 4), "ZYB2");
    EXPECT_EQ (int32At (bytes, 4), 3);
    EXPECT_EQ (int64At (bytes, 24), 0);   // reserved
    EXPECT_EQ (int64At (bytes, 32), 642); // end offset
    EXPECT_EQ (int64At (bytes, 40), 328); // root directory
    EXPECT_EQ (nameAt (bytes, 48), "bank");
    EXPECT_EQ (bytes[304], 1); // new containers encipher names

    EXPECT_EQ (int64At (bytes, 320), 272); // root region: 268 rounded up to 17
    EXPECT_EQ (int32At (bytes, 328), TypeTag::directory);
    // The root directory's tree id sits after its 4-byte tag and 256-byte name field: 328 + 260.
    EXPECT_EQ (int64At (bytes, 328 + 260), 608);
    EXPECT_EQ (int64At (bytes, 600), 34); // tree region: 28 rounded up to 17
    EXPECT_EQ (int32At (bytes, 608), TypeTag::bpTree);

    // The three int64 fields after the new tree's tag are all -1.
    for (size_t field : { 612u, 620u, 628u })
        EXPECT_EQ (int64At (bytes, field), -1);

    // The stored digest must equal the MD5 of everything from offset 24 on. This includes the end
    // offset and root id, so a change to either would show up here.
    EXPECT_EQ (bytes.substr (8, 16), md5Of (bytes));

    FileSystem reopened (container, OpenMode::readOnly);
    EXPECT_TRUE (reopened.isValid());
    EXPECT_TRUE (reopened.verifyChecksum());
    ASSERT_NE (reopened.getRootDirectory().get(), nullptr);
    EXPECT_EQ (reopened.getRootDirectory()->name, "Root");
    EXPECT_EQ (reopened.getRootDirectory()->begin(), reopened.getRootDirectory()->end());
}

TEST_F (FileSystemTest, ChecksumMismatchIsReportedOnlyByVerify)
{
    {
        FileSystem fs (container, OpenMode::create);
    }

    auto bytes = readBytes (container);
    // Only the digest changes meaning; the header still loads, so isValid stays true while
    // verifyChecksum fails.
    bytes[30] ^= 0x01; // inside the reserved field, covered by the digest
    writeBytes (container, bytes);

    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_TRUE (fs.isValid());
    EXPECT_FALSE (fs.verifyChecksum());
}

TEST_F (FileSystemTest, ChecksumLeftToTheCallerIsStoredByWriteChecksum)
{
    {
        FileSystem fs (container, OpenMode::create);
    }
    const auto before = readBytes (container);
    {
        FileSystem fs (container, OpenMode::readWrite);
        // With the checksum left to the caller, closing writes every record but leaves bytes 8 to
        // 24 as they were.
        fs.setChecksumOnClose (false);
        ASSERT_NE (fs.createDirectory ("/Samples").get(), nullptr);
    }

    // Every record is written; only the checksum is the old one.
    auto bytes = readBytes (container);
    ASSERT_GT (bytes.size(), before.size());
    EXPECT_EQ (bytes.substr (8, 16), before.substr (8, 16));
    {
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_NE (fs.getINode ("/Samples").get(), nullptr);
        EXPECT_FALSE (fs.verifyChecksum());
    }

    std::array<juce::uint8, Header::checksumSize> digest{};
    const auto computed = md5Of (bytes);
    std::copy (computed.begin(), computed.end(), digest.begin());
    // writeChecksum is static and works on a closed file path. It stores the digest at offset 8,
    // after which verifyChecksum passes.
    ASSERT_TRUE (FileSystem::writeChecksum (container, digest));
    bytes = readBytes (container);
    EXPECT_EQ (bytes.substr (8, 16), computed);
    EXPECT_TRUE (FileSystem (container, OpenMode::readOnly).verifyChecksum());

    // Nothing is written to a file too short to be a container, or to none.
    const auto stub = scratch / "stub.zyb";
    // A 100-byte file is shorter than the 305-byte header record, so writeChecksum must refuse it
    // and change nothing.
    writeBytes (stub, bytes.substr (0, 100));
    EXPECT_FALSE (FileSystem::writeChecksum (stub, digest));
    EXPECT_EQ (readBytes (stub), bytes.substr (0, 100));
    // A missing path must not be created just to hold a checksum.
    EXPECT_FALSE (FileSystem::writeChecksum (scratch / "none.zyb", digest));
    EXPECT_FALSE ((scratch / "none.zyb").exists());
}

TEST_F (FileSystemTest, RegionsFollowOneAnother)
{
    FileSystem fs (container, OpenMode::create);
    ASSERT_TRUE (fs.isValid());

    // The new container's end offset is 642, so the first region's 8-byte length prefix goes at
    // 642 and its id is 650. A zero-length region takes no further bytes.
    const auto empty = fs.allocate (0);
    EXPECT_EQ (empty, 642u + 8u);
    const auto next = fs.allocate (18); // rounds up to 34
    // The empty region ends at 650, so the next prefix is at 650 and its id at 658.
    EXPECT_EQ (next, empty + 8u);
    // 18 rounds up to 34 (the next multiple of 17), so the third id is 658 + 34 + 8 = 700.
    EXPECT_EQ (fs.allocate (1), next + 34u + 8u);
}

TEST_F (FileSystemTest, ReadOnlyContainerIsNeverWritten)
{
    {
        FileSystem fs (container, OpenMode::create);
        fs.createDirectory ("/a");
    }

    const auto before = readBytes (container);

    {
        FileSystem fs (container, OpenMode::readOnly);
        ASSERT_TRUE (fs.isValid());
        // Allocation in a read-only container yields noId instead of growing the file.
        EXPECT_EQ (fs.allocate (10), HandleBase::noId);
        EXPECT_TRUE (fs.createDirectory ("/b").isNull());
        EXPECT_NE (fs.getINode ("/a").get(), nullptr);
    }

    EXPECT_EQ (readBytes (container), before);
}

TEST_F (FileSystemTest, ObjectsAreSharedWhileLiveAndCachedAfterwards)
{
    {
        FileSystem fs (container, OpenMode::create);
    }

    FileSystem fs (container, OpenMode::readOnly);
    // Id 328 is the root directory of a new container; both handles must resolve to one object.
    Handle<Directory> a (&fs, 328), b (&fs, 328);
    ASSERT_NE (a.get(), nullptr);
    EXPECT_EQ (a.get(), b.get());

    auto* first = a.get();
    a.release();
    b.release();
    // The header also holds the root directory, so all three holders must let go before the object
    // leaves use.
    fs.getHeader()->rootDirectory.release(); // the last holder lets go: the object moves to the cache

    Handle<Directory> again (&fs, 328);
    // The same address proves the object was kept in the cache and not loaded again.
    EXPECT_EQ (again.get(), first);
}

TEST_F (FileSystemTest, TwoThreadsResolvingOneHandleEndWithOneObject)
{
    {
        FileSystem fs (container, OpenMode::create);
    }

    FileSystem fs (container, OpenMode::readOnly);

    // The race between the two resolvers is only likely, not certain, in any one round, so it is
    // run 20 times. Id 608 is the tree record of a new container.
    for (int round = 0; round < 20; ++round)
    {
        Handle<BPTree> shared (&fs, 608);
        FileObject* seen[2] = {};
        std::thread one ([&] { seen[0] = shared.get(); });
        std::thread two ([&] { seen[1] = shared.get(); });
        one.join();
        two.join();
        ASSERT_NE (seen[0], nullptr);
        // Both threads must see the object stored first by the compare-and-exchange in
        // HandleBase::resolve, never two different loads.
        EXPECT_EQ (seen[0], seen[1]);
        EXPECT_EQ (shared.get(), seen[0]);
    }
}

// Opening for writing never makes a container out of something else: a file without a valid
// header is refused and keeps every byte, and one whose data no longer matches its checksum keeps
// that checksum while nothing is changed. Only OpenMode::create starts a new container.
TEST_F (FileSystemTest, DamagedContainerOpenedWritableIsRefusedAndLeftAsItWas)
{
    {
        FileSystem fs (container, OpenMode::create);
        ASSERT_NE (addFile (fs, "/a", "some data", 0).get(), nullptr);
    }
    const auto good = readBytes (container);

    struct Case
    {
        std::string what, bytes;
        bool headerLoads;
    };
    auto wrongTag = good, dataChanged = good;
    wrongTag[0] = 'X';
    // Changes the file's content without touching its structure, so the header loads and only the
    // digest no longer matches.
    dataChanged[dataChanged.find ("some data")] = 'S';
    const Case cases[] = {
        { "foreign bytes", std::string (1000, 'q'), false },
        { "an empty file", {}, false },
        { "a header cut short", good.substr (0, 200), false },
        { "another type tag", wrongTag, false },
        { "data that no longer matches the checksum", dataChanged, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBytes (container, c.bytes);
        {
            FileSystem fs (container, OpenMode::readWrite);
            EXPECT_EQ (fs.isValid(), c.headerLoads);
            // The open problem is empty exactly when the header loads; otherwise its text is
            // printed if the check fails.
            EXPECT_EQ (fs.getOpenProblem().isEmpty(), c.headerLoads) << fs.getOpenProblem();
            if (! c.headerLoads)
            {
                // A refused writable container has no output, so edits yield null handles.
                EXPECT_TRUE (fs.createDirectory ("/b").isNull());
            }
        }
        // Holds for the loadable case too: opening and closing without an edit must not rewrite
        // the old checksum.
        EXPECT_TRUE (readBytes (container) == c.bytes); // not a byte written
    }

    // Neither mode of opening makes a missing file; creating does, over whatever was there.
    const auto missing = scratch / "missing.zyb";
    // Neither readWrite nor readOnly creates the file, so the later exists() check proves no side
    // effect.
    EXPECT_FALSE (FileSystem (missing, OpenMode::readWrite).isValid());
    EXPECT_FALSE (FileSystem (missing, OpenMode::readOnly).isValid());
    EXPECT_FALSE (missing.exists());

    writeBytes (container, std::string (1000, 'q'));
    {
        FileSystem fs (container, OpenMode::create);
        EXPECT_TRUE (fs.isValid());
    }
    // Create empties the 1000 junk bytes first, leaving exactly the 636 bytes of a new container.
    EXPECT_EQ (readBytes (container).size(), 636u);
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_TRUE (fs.isValid());
    EXPECT_TRUE (fs.verifyChecksum());
}

TEST_F (FileSystemTest, DamagedHeadersYieldNothing)
{
    {
        FileSystem fs (container, OpenMode::create);
        fs.createDirectory ("/a");
    }

    const auto good = readBytes (container);

    struct Case
    {
        const char* what;
        std::function<std::string (std::string)> damage;
        bool valid;
    };

    const Case cases[] = {
        { "empty file", [] (std::string) { return std::string(); }, false },
        { "foreign tag",
          [] (std::string b)
          {
              b[0] = 'X';
              return b;
          },
          false },
        { "record cut short", [] (std::string b) { return b.substr (0, 300); }, false },
        { "less than 305 bytes after the tag", [] (std::string b) { return b.substr (0, 308); }, false },
        { "no root",
          [] (std::string b)
          {
              // From here on the header itself loads (valid is true), but no root directory
              // resolves, so no path resolves either.
              putInt64 (b, 40, -1);
              return b;
          },
          true },
        { "root past the end",
          [] (std::string b)
          {
              // An id of 1 << 30 lies far past the end of the small file, so nothing can be read
              // there.
              putInt64 (b, 40, 1 << 30);
              return b;
          },
          true },
        { "root at a tree record",
          [] (std::string b)
          {
              // 608 holds the tree record, which is not a Directory, so the typed root handle
              // yields null.
              putInt64 (b, 40, 608);
              return b;
          },
          true },
        { "root with an unknown tag",
          [] (std::string b)
          {
              // The root record's tag is overwritten with a value no type uses.
              putInt32 (b, 328, 0x12345678);
              return b;
          },
          true },
        { "root with an old tag",
          [] (std::string b)
          {
              // header + 2 is the tag version 2 containers give directories (see
              // Version2Container). It is not accepted in this version 3 container.
              putInt32 (b, 328, TypeTag::header + 2);
              return b;
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBytes (container, c.damage (good));
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_EQ (fs.isValid(), c.valid);
        EXPECT_EQ (fs.getRootDirectory().get(), nullptr);

        // An empty path, the bare root, a relative name and a nested path all need the root to
        // resolve, so each must yield null.
        for (auto path : { "", "/", "a", "/a/b" })
            EXPECT_EQ (fs.getINode (path).get(), nullptr) << path;
    }
}

// A header whose end offset (or a region on the way to it) lies outside the file: the container is
// not opened for writing and stays byte for byte as it was; reading still finds every file.
TEST_F (FileSystemTest, EndOffsetOutsideTheFileIsADamagedContainer)
{
    {
        FileSystem fs (container, OpenMode::create);
        fs.createDirectory ("/a");
        ASSERT_NE (addFile (fs, "/a/x", bytesOf (5000, 1), 0).get(), nullptr);
        ASSERT_NE (addFile (fs, "/y", "why", 1).get(), nullptr);
    }

    const auto good = readBytes (container);
    const auto endOffset = int64At (good, 32);
    // The file ends where the last record ends, while the end offset points at the end of that
    // record's longer region.
    ASSERT_GT (endOffset, (juce::int64) good.size()); // the last region is longer than its record

    struct Case
    {
        std::string what;
        std::function<void (std::string&)> damage;
    };

    std::vector<Case> cases;
    // Flipping bit 0 and bit 6 of each of the 8 bytes gives 16 end offsets, each different from
    // the one written. The test expects every one of them to be refused for writing.
    for (int byte = 0; byte < 8; ++byte)
        for (int bit : { 0, 6 })
            cases.push_back ({ "end offset byte " + std::to_string (byte) + " bit " + std::to_string (bit),
                               [=] (std::string& b) { b[(size_t) (32 + byte)] ^= (char) (1 << bit); } });
    cases.push_back ({ "end offset 0", [] (std::string& b) { putInt64 (b, 32, 0); } });
    cases.push_back ({ "end offset -1", [] (std::string& b) { putInt64 (b, 32, -1); } });
    // The file's size is smaller than the true end offset checked above, so it is wrong too.
    cases.push_back (
        { "end offset at the file's end", [] (std::string& b) { putInt64 (b, 32, (juce::int64) b.size()); } });
    // A root region length of 1 << 40, or a negative one, breaks the chain of regions from 320 on.
    cases.push_back ({ "first region's length", [] (std::string& b) { putInt64 (b, 320, 1LL << 40); } });
    cases.push_back ({ "first region's length negative", [] (std::string& b) { putInt64 (b, 320, -17); } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto damaged = good;
        c.damage (damaged);
        writeBytes (container, damaged);

        {
            FileSystem fs (container, OpenMode::readWrite);
            EXPECT_FALSE (fs.isValid());
            // The output is never opened, so even the destructor cannot write.
            EXPECT_EQ (fs.getOutput(), nullptr);
            EXPECT_EQ (fs.createDirectory ("/b").get(), nullptr);
            EXPECT_EQ (addFile (fs, "/z", "zed", 0).get(), nullptr);
        }
        EXPECT_TRUE (readBytes (container) == damaged); // not a byte written

        // Reading follows record ids rather than the end offset, so every file is still found.
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_TRUE (fs.isValid());
        EXPECT_TRUE (readFile (fs, "/a/x") == bytesOf (5000, 1));
        EXPECT_EQ (readFile (fs, "/y"), "why");
    }

    // The container as written opens for writing and grows as usual.
    writeBytes (container, good);
    {
        FileSystem fs (container, OpenMode::readWrite);
        ASSERT_TRUE (fs.isValid());
        ASSERT_NE (addFile (fs, "/z", "zed", 0).get(), nullptr);
    }
    FileSystem fs (container, OpenMode::readOnly);
    EXPECT_TRUE (fs.verifyChecksum());
    EXPECT_EQ (readFile (fs, "/z"), "zed");
    EXPECT_TRUE (readFile (fs, "/a/x") == bytesOf (5000, 1));
}

TEST_F (FileSystemTest, OnlyVersionsTwoAndThreeAreValid)
{
    {
        FileSystem fs (container, OpenMode::create);
    }

    const auto good = readBytes (container);

    // Each value is stored at offset 4. The header is refused, yet getVersion still reports the
    // number that was read.
    for (auto version : { -1, 0, 1, 4, 1000 })
    {
        auto bytes = good;
        putInt32 (bytes, 4, version);
        writeBytes (container, bytes);
        FileSystem fs (container, OpenMode::readOnly);
        EXPECT_FALSE (fs.isValid()) << version;
        EXPECT_EQ (fs.getVersion(), version);
    }
}

TEST_F (FileSystemTest, VersionIsThreeWithoutHeader)
{
    FileSystem fs (scratch / "missing.zyb", OpenMode::readOnly);
    EXPECT_FALSE (fs.isValid());
    // With no header read, getVersion returns the Header default of 3.
    EXPECT_EQ (fs.getVersion(), 3);
    EXPECT_FALSE ((scratch / "missing.zyb").exists());
}

//==============================================================================
/** Lays out a container of version 2 by hand: 16-byte granules, the old tags, plain names. Holds
    a file "a.txt" with "hello" and an empty directory "sub" in the root. */
struct Version2Container
{
    std::string bytes;
    // Regions start at 320, right after the header and its filler.
    juce::int64 end = 320;
    juce::int64 root = 0, rootTree = 0, leaf = 0, data = 0, file = 0, sub = 0, subTree = 0;

    // Writes an 8-byte length prefix at `end`, returns the id just after it and moves `end` past
    // the region. The length is rounded up to a multiple of 16 and the new bytes are filled with
    // 0xee. For example, region (268) with end 320 writes 272 at 320, returns 328 and sets end to
    // 600.
    juce::int64 region (juce::int64 length)
    {
        const auto rounded = (length + 15) / 16 * 16;
        putInt64 (bytes, (size_t) end, rounded);
        const auto id = end + 8;
        end = id + rounded;
        bytes.resize ((size_t) end, '\xee');
        return id;
    }

    // The ids shown in this test use k = 1 for the file, 2 for directories, 3 for trees and 5 for
    // the leaf.
    static juce::int32 oldTag (int k) { return TypeTag::header + k; }

    Version2Container()
    {
        // Zero bytes leave the checksum blank and the reserved field 0 until the end of the
        // constructor.
        bytes.assign (320, '\0');
        // The order fixes the ids: root 328, rootTree 608, leaf 648 (16920 rounds to 16928), data
        // 17584, file 17608, sub 17904 and subTree 18184, with end 18216.
        root = region (268);
        rootTree = region (28);
        leaf = region (16920);
        data = region (5);
        file = region (277);
        sub = region (268);
        subTree = region (28);

        putBytes (bytes, 0, "ZYB2");
        putInt32 (bytes, 4, 2);
        putInt64 (bytes, 40, root);
        putBytes (bytes, 48, nameField ("old"));
        // 0 means the other records' name fields are plain, not enciphered.
        bytes[304] = 0;

        putInt32 (bytes, (size_t) root, oldTag (2));
        putBytes (bytes, (size_t) root + 4, nameField ("Root"));
        putInt64 (bytes, (size_t) root + 260, rootTree);

        putInt32 (bytes, (size_t) rootTree, oldTag (3));
        putInt64 (bytes, (size_t) rootTree + 4, leaf);
        putInt64 (bytes, (size_t) rootTree + 12, leaf);
        putInt64 (bytes, (size_t) rootTree + 20, leaf);

        // The leaf holds an int32 count of 2, then one 264-byte entry per name (a 256-byte name
        // field and an int64 id), then two int64 fields of -1.
        putInt32 (bytes, (size_t) leaf, oldTag (5));
        putInt32 (bytes, (size_t) leaf + 4, 2);
        putBytes (bytes, (size_t) leaf + 8, nameField ("a.txt"));
        putInt64 (bytes, (size_t) leaf + 8 + 256, file);
        putBytes (bytes, (size_t) leaf + 8 + 264, nameField ("sub"));
        putInt64 (bytes, (size_t) leaf + 8 + 264 + 256, sub);
        putInt64 (bytes, (size_t) leaf + 8 + 528, -1);
        putInt64 (bytes, (size_t) leaf + 8 + 536, -1);

        putBytes (bytes, (size_t) data, "hello");

        putInt32 (bytes, (size_t) file, oldTag (1));
        putBytes (bytes, (size_t) file + 4, nameField ("a.txt"));
        // The file record is tag, name, size 5, data id and one byte: 4 + 256 + 8 + 8 + 1 = 277
        // bytes, its region's requested length.
        putInt64 (bytes, (size_t) file + 260, 5);
        putInt64 (bytes, (size_t) file + 268, data);
        bytes[(size_t) file + 276] = 0;

        putInt32 (bytes, (size_t) sub, oldTag (2));
        putBytes (bytes, (size_t) sub + 4, nameField ("sub"));
        putInt64 (bytes, (size_t) sub + 260, subTree);

        putInt32 (bytes, (size_t) subTree, oldTag (3));
        // All three fields are -1, as in the new container's empty tree at 608.
        for (size_t k = 0; k < 3; ++k)
            putInt64 (bytes, (size_t) subTree + 4 + 8 * k, -1);

        // Written after every region so it is the final end (18216), and before the digest,
        // because offset 32 lies inside the span the digest covers.
        putInt64 (bytes, 32, end);
        putBytes (bytes, 8, md5Of (bytes));
    }
};

// Copies the stream until it is exhausted (-1 sets no limit), so the whole content of a file can
// be compared.
std::string readAll (juce::InputStream& in)
{
    juce::MemoryOutputStream out;
    out.writeFromInputStream (in, -1);
    return out.toString().toStdString();
}

TEST_F (FileSystemTest, Version2ContainerReadsBack)
{
    Version2Container v2;
    writeBytes (container, v2.bytes);

    FileSystem fs (container, OpenMode::readOnly);
    ASSERT_TRUE (fs.isValid());
    EXPECT_EQ (fs.getVersion(), 2);
    EXPECT_TRUE (fs.verifyChecksum());

    auto file = Handle<File> (fs.getINode ("/a.txt"));
    ASSERT_NE (file.get(), nullptr);
    EXPECT_EQ (file->size, 5);
    EXPECT_EQ (readAll (*file->createInputStream()), "hello");

    std::vector<std::string> names;
    auto root = fs.getRootDirectory();
    for (auto it = root->begin(); it != root->end(); ++it)
        names.push_back (it->key.toStdString());
    // The names come back in the order the leaf stores them.
    EXPECT_EQ (names, (std::vector<std::string>{ "a.txt", "sub" }));
    // A path without a leading slash resolves from the root too.
    EXPECT_NE (Handle<Directory> (fs.getINode ("sub")).get(), nullptr);
}

TEST_F (FileSystemTest, Version2ContainerAcceptsOnlyOldTags)
{
    Version2Container v2;
    auto bytes = v2.bytes;
    // A version 3 file tag in a version 2 container is refused for that record alone; the header
    // and the sibling directory still load.
    putInt32 (bytes, (size_t) v2.file, TypeTag::file);
    writeBytes (container, bytes);

    FileSystem fs (container, OpenMode::readOnly);
    ASSERT_TRUE (fs.isValid());
    EXPECT_EQ (fs.getINode ("a.txt").get(), nullptr);
    EXPECT_NE (fs.getINode ("sub").get(), nullptr);
}

TEST_F (FileSystemTest, EditedVersion2ContainerStaysReadable)
{
    Version2Container v2;
    writeBytes (container, v2.bytes);

    {
        FileSystem fs (container, OpenMode::readWrite);
        ASSERT_TRUE (fs.isValid());
        juce::MemoryInputStream data ("new data", 8, false);
        const auto made = fs.createFile ("/sub/b.txt", 8, data, 0);
        ASSERT_FALSE (made.isNull());
        // The 8-byte data region is allocated first at the old end (18216): id 18224, rounded to
        // 16. The file record follows it, so its id is 18216 + 8 + 16 + 8 = 18248.
        EXPECT_EQ (made.getId(), (juce::uint64) v2.end + 8 + 16 + 8); // the data region keeps the granule of 16
    }

    FileSystem fs (container, OpenMode::readOnly);
    ASSERT_TRUE (fs.isValid());
    EXPECT_EQ (fs.getVersion(), 2);
    EXPECT_TRUE (fs.verifyChecksum());
    auto file = Handle<File> (fs.getINode ("/sub/b.txt"));
    ASSERT_NE (file.get(), nullptr);
    EXPECT_EQ (readAll (*file->createInputStream()), "new data");
    // New records in a version 2 container get the old tags; the file record carries header + 1.
    EXPECT_EQ (int32At (readBytes (container), (size_t) file.getId()), TypeTag::header + 1);
}
} // namespace
