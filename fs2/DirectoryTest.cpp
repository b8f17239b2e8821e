/*
 * Tests Directory and path lookup through a FileSystem on a scratch container. They cover path
 * rules, creation under existing parents, listing order and print layout, and a self-linked
 * directory surviving close. They also cover stream positioning, reading a truncated container,
 * copying a tree to disk and keeping extraction inside its destination. Most tests build a sample
 * tree writable, close it, reopen it read-only and inspect what was stored. The fixture's open
 * chooses create, readWrite or readOnly from the flag and whether the file exists.
 */
#include "fs2/Directory.h"

#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/InputStream.h"
#include "fs2/testing/ContainerBytes.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace varno::fs2;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
std::string readAll (juce::InputStream& in)
{
    juce::MemoryOutputStream out;
    // A limit of -1 copies until the stream is exhausted.
    out.writeFromInputStream (in, -1);
    return { (const char*) out.getData(), out.getDataSize() };
}

class DirectoryTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{ "objects" };
    juce::File container = scratch / "bank.zyb";
    std::unique_ptr<FileSystem> fs;

    /** Writable opening makes the container when there is none yet. */
    void open (bool readOnly)
    {
        fs = std::make_unique<FileSystem> (container, readOnly                   ? OpenMode::readOnly
                                                      : container.existsAsFile() ? OpenMode::readWrite
                                                                                 : OpenMode::create);
    }

    Handle<File> addFile (const juce::String& path, const std::string& data)
    {
        juce::MemoryInputStream in (data.data(), data.size(), false);
        // Cipher mode 0 stores the data plain.
        return fs->createFile (path, (juce::int64) data.size(), in, 0);
    }

    /** a/ (x, y/ (deep)), b, .__manifest__. */
    void buildSample()
    {
        open (false);
        ASSERT_FALSE (fs->createDirectory ("/a").isNull());
        ASSERT_FALSE (fs->createDirectory ("/a/y").isNull());
        ASSERT_FALSE (addFile ("/a/x", "inside a").isNull());
        ASSERT_FALSE (addFile ("/a/y/deep", std::string (5000, 'd')).isNull());
        ASSERT_FALSE (addFile ("/b", "bee").isNull());
        ASSERT_FALSE (addFile ("/.__manifest__.", "<manifest version=\"2\"/>").isNull());
        fs.reset();
        // Reopening read-only makes the checks read the stored records, not objects left in
        // memory.
        open (true);
        ASSERT_TRUE (fs->isValid());
    }
};

TEST_F (DirectoryTest, PathsResolve)
{
    buildSample();
    const auto root = fs->getRootDirectory().getId();

    struct Case
    {
        const char* path;
        bool found;
        juce::String name;
    };

    // Empty paths and repeated slashes resolve to the root, and the leading "/" is optional. "."
    // and ".." are looked up as literal names, so "/a/../b" fails because a has no ".." entry.
    const Case cases[] = {
        { "", true, "Root" },
        { "/", true, "Root" },
        { "//", true, "Root" },
        { ".__manifest__.", true, ".__manifest__." },
        { "/.__manifest__.", true, ".__manifest__." },
        { "a//y/", true, "y" },
        { "/a/y/deep", true, "deep" },
        { "/A", false, {} },   // names are case-sensitive
        { "/b/x", false, {} }, // through a file
        { "/a/missing/x", false, {} },
        { "/a/../b", false, {} }, // ".." is an ordinary name
        { "/./b", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        auto found = fs->getINode (c.path);
        ASSERT_EQ (found.get() != nullptr, c.found);
        if (c.found)
        {
            EXPECT_EQ (found->name, c.name);
        }
    }

    EXPECT_EQ (fs->getINode ("/").getId(), root);
    EXPECT_EQ (fs->getINode ("/.__manifest__.").getId(), fs->getINode (".__manifest__.").getId());
    // Converting a directory's handle to Handle<File> gives a null pointer.
    EXPECT_EQ (Handle<File> (fs->getINode ("/a")).get(), nullptr); // a handle of the wrong class
}

TEST_F (DirectoryTest, CreateNeedsAnExistingParentDirectory)
{
    open (false);
    // Fails because /a does not exist yet.
    EXPECT_TRUE (fs->createDirectory ("/a/b").isNull());
    EXPECT_FALSE (fs->createDirectory ("/a").isNull());
    EXPECT_FALSE (fs->createDirectory ("/a/b").isNull());
    EXPECT_FALSE (addFile ("/f", "file").isNull());
    EXPECT_TRUE (fs->createDirectory ("/f/c").isNull());
    // The trailing "/" leaves an empty last component, which is refused.
    EXPECT_TRUE (fs->createDirectory ("/a/").isNull());  // no name
    EXPECT_FALSE (fs->createDirectory ("top").isNull()); // no "/": an entry of the root
    EXPECT_NE (fs->getINode ("/top").get(), nullptr);

    // A taken name: the new object is returned but the directory keeps its old entry.
    const auto before = fs->getINode ("/a").getId();
    EXPECT_FALSE (fs->createDirectory ("/a").isNull());
    // The id is unchanged, so the entry still points to the first /a.
    EXPECT_EQ (fs->getINode ("/a").getId(), before);
}

TEST_F (DirectoryTest, ListingAndPrint)
{
    buildSample();
    std::vector<juce::String> names;
    auto root = fs->getRootDirectory();
    for (auto it = root->begin(); it != root->end(); ++it)
        names.push_back (it->key);
    // Keys come back in sorted order, with ".__manifest__." first because '.' sorts before the
    // letters.
    EXPECT_EQ (names, (std::vector<juce::String>{ ".__manifest__.", "a", "b" }));

    std::ostringstream captured;
    root->print (captured);
    Handle<Directory> (fs->getINode ("/a"))->print (captured, false, "  ");

    // Recursive from root: "+ a" is followed by x and "+ y" one tab in, then deep two tabs in.
    // Printing /a non-recursive with indent "  " lists y as "- y".
    EXPECT_EQ (captured.str(), "- .__manifest__.\n+ a\n\t- x\n\t+ y\n\t\t- deep\n- b\n"
                               "  - x\n  - y\n");
}

// A directory linked inside itself holds itself loaded; closing must still write everything.
TEST_F (DirectoryTest, DirectoryInsideItselfIsWrittenOnClose)
{
    open (false);
    auto a = fs->createDirectory ("/a");
    // Root is linked inside /a under its own name "Root", which makes the tree a cycle.
    ASSERT_TRUE (a->insert (Handle<INode> (fs->getRootDirectory())));
    a.release();
    ASSERT_FALSE (addFile ("/b", "bee").isNull());
    fs.reset();

    open (true);
    EXPECT_NE (fs->getINode ("/b").get(), nullptr);
    // "/a/Root/a/Root" goes round the cycle twice and lands on the root again.
    EXPECT_EQ (fs->getINode ("/a/Root/a/Root").getId(), fs->getRootDirectory().getId());
}

TEST_F (DirectoryTest, PlainStreams)
{
    buildSample();
    auto file = Handle<File> (fs->getINode ("/a/y/deep"));
    ASSERT_NE (file.get(), nullptr);
    auto in = file->createInputStream();
    ASSERT_NE (in, nullptr);
    EXPECT_EQ (in->getTotalLength(), 5000);

    char buffer[100];
    EXPECT_TRUE (in->setPosition (4990));
    // From 4990, only 10 of the 5000 bytes remain.
    EXPECT_EQ (in->read (buffer, 100), 10);
    EXPECT_TRUE (in->isExhausted());
    EXPECT_EQ (in->read (buffer, 100), 0);
    // Position 5000 (the end) is accepted; 5001 and -1 are refused and leave the position at 5000.
    EXPECT_TRUE (in->setPosition (5000));
    EXPECT_FALSE (in->setPosition (5001));
    EXPECT_FALSE (in->setPosition (-1));
    EXPECT_EQ (in->getPosition(), 5000);
    EXPECT_TRUE (in->setPosition (0));
    EXPECT_EQ (readAll (*in), std::string (5000, 'd'));

    // A zero-length stream at the file's data offset is exhausted from the start.
    InputStream empty (*fs, file->dataOffset, 0);
    EXPECT_TRUE (empty.isExhausted());
    EXPECT_EQ (empty.read (buffer, 10), 0);
}

TEST_F (DirectoryTest, TruncatedContainerReadsWhatIsThere)
{
    open (false);
    const auto data = addFile ("/big", std::string (3000, 'z'))->dataOffset;
    fs.reset();

    auto bytes = readBytes (container);
    // The file is cut 1000 bytes into the data, so a 3000-byte stream yields 1000 bytes and then
    // 0.
    bytes.resize ((size_t) data + 1000);
    writeBytes (container, bytes);

    open (true);
    ASSERT_TRUE (fs->isValid());
    InputStream in (*fs, data, 3000);
    char buffer[4000];
    EXPECT_EQ (in.read (buffer, 4000), 1000);
    EXPECT_EQ (in.getPosition(), 1000);
    EXPECT_EQ (in.read (buffer, 4000), 0);
}

TEST_F (DirectoryTest, ExtractionCopiesTheTree)
{
    buildSample();
    const auto out = scratch / "out";
    EXPECT_TRUE (fs->getRootDirectory()->extractTo (out));
    EXPECT_EQ (readBytes (out.getChildFile ("a/x")), "inside a");
    EXPECT_EQ (readBytes (out.getChildFile ("a/y/deep")), std::string (5000, 'd'));
    EXPECT_EQ (readBytes (out.getChildFile ("b")), "bee");

    const auto flat = scratch / "flat";
    EXPECT_TRUE (Handle<Directory> (fs->getINode ("a"))->extractTo (flat, false));
    EXPECT_TRUE (flat.getChildFile ("x").existsAsFile());
    // Without recursion the subdirectory y is not even created.
    EXPECT_FALSE (flat.getChildFile ("y").exists());

    // Extracting onto an existing file appends.
    EXPECT_TRUE (Handle<File> (fs->getINode ("b"))->extractTo (out.getChildFile ("b")));
    // Extracting onto the existing b gives "bee" twice over.
    EXPECT_EQ (readBytes (out.getChildFile ("b")), "beebee");
}

// Whatever names a container holds, extraction writes only inside the destination.
TEST_F (DirectoryTest, ExtractionStaysInsideTheDestination)
{
    open (false);
    auto root = fs->getRootDirectory();
    const char* names[] = { "..", ".", "", "../escaped", "a/../../escaped", "/tmp-escaped", "..\\escaped", "sub/x" };

    for (auto name : names)
    {
        juce::MemoryInputStream data ("evil", 4, false);
        // makeFile followed by insert stores each name verbatim as a key, whereas a path-taking
        // create would split it on "/".
        auto made = fs->makeFile (name, 4, data, 0);
        ASSERT_TRUE (root->insert (Handle<INode> (made))) << name;
    }

    auto dotDot = fs->makeDirectory ("..");
    auto inner = root->createDirectory ("inner");
    ASSERT_TRUE (inner->insert (Handle<INode> (dotDot)));
    // inner now holds the root, so a recursive walk meets the root a second time.
    inner->insert (Handle<INode> (fs->getRootDirectory())); // a directory that contains its ancestor
    auto clean = root->createDirectory ("clean");
    auto tilde = clean->createDirectory ("~");
    juce::MemoryInputStream data ("ok", 2, false);
    tilde->createFile ("~home", 2, data, 0);
    juce::MemoryInputStream manifest ("v1", 2, false);
    clean->createFile (".__manifest__.", 2, manifest, 0); // a container's own name ends in a dot
    auto windowsOnly = root->createDirectory ("windows");
    juce::MemoryInputStream device ("no", 2, false);
    windowsOnly->createFile ("aux.zyb", 2, device, 0);

    const auto box = scratch / "box";
    const auto out = box.getChildFile ("out");
    juce::StringArray problems;
    // Only one line is expected, because the search stops at the first unsafe name.
    EXPECT_FALSE (root->extractTo (out, true, &problems)); // refused whole: nothing written
    EXPECT_FALSE (box.exists());
    EXPECT_EQ (problems,
               juce::StringArray ("Unsafe entry name: / (nothing extracted to " + out.getFullPathName() + ")"));
    // The empty name sorts before every other key, and its path is just "/".
    EXPECT_EQ (root->findUnsafeName(), juce::String ("/")); // the empty name sorts first
    EXPECT_FALSE (clean->findUnsafeName().has_value());
    // The test expects "aux.zyb" to be refused as a name.
    EXPECT_EQ (windowsOnly->findUnsafeName(), juce::String ("/aux.zyb"));

    // Names starting with "~" are names, not the home folder.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_TRUE (clean->extractTo (out));
    // "~" and "~home" are written as literal names under out, not under the home folder.
    EXPECT_EQ (readBytes (juce::File (out.getFullPathName() + "/~/~home")), "ok");
    EXPECT_EQ (readBytes (juce::File (out.getFullPathName() + "/.__manifest__.")), "v1");
    EXPECT_FALSE (juce::File (home.getFullPathName() + "/~home").exists());

    juce::Array<juce::File> everything;
    box.findChildFiles (everything, juce::File::findFilesAndDirectories, true, "*");
    for (const auto& f : everything)
        EXPECT_TRUE (f == out || f.isAChildOf (out)) << f.getFullPathName();

    EXPECT_FALSE ((scratch / "escaped").exists());
    EXPECT_FALSE (juce::File ("/tmp-escaped").exists());
}
} // namespace
