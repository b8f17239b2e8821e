// The content digest of containers and of the folders they are made from.

#include "fs2/ContentDigest.h"
#include "fs2/AddOptions.h"
#include "fs2/Directory.h"
#include "fs2/FileSystem.h"
#include "testing/TestSupport.h"
#include "fs2/testing/ContainerFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using namespace varno::fs2;
using varno::fs2::testing::addFile;
using varno::fs2::testing::bytesOf;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
juce::String md5 (const std::string& bytes)
{
    return juce::MD5 (bytes.data(), bytes.size()).toHexString();
}

/** Files whose paths sort differently by full path than directory by directory: "." sorts before
    "/", capitals before small letters, and a multi-byte UTF-8 name after every ASCII one. */
const std::vector<std::pair<juce::String, std::string>> files{
    { "b.wav", bytesOf (3000, 1) },
    { "a/x.wav", bytesOf (1200, 2) },
    { "a.wav", "" },
    { "B", "capital" },
    { juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9.wav"), bytesOf (700, 3) },
};

/** The digest's text written out by hand, in the order the definition asks for. */
juce::String expectedDigest()
{
    std::string text;
    for (const auto* path : { "/B", "/a.wav", "/a/x.wav", "/b.wav", "/\xc3\xa9t\xc3\xa9.wav" })
        for (const auto& [name, data] : files)
            if ("/" + name.toStdString() == path)
                text +=
                    std::string (path) + "\t" + std::to_string (data.size()) + "\t" + md5 (data).toStdString() + "\n";
    return md5 (text);
}

void makeContainer (const juce::File& path, int cipherMode)
{
    FileSystem fs (path, OpenMode::create);
    ASSERT_TRUE (fs.isValid());
    ASSERT_NE (fs.createDirectory ("a").get(), nullptr);
    ASSERT_NE (fs.createDirectory ("empty").get(), nullptr); // directories add no line
    for (const auto& [name, data] : files)
        ASSERT_NE (addFile (fs, name, data, cipherMode).get(), nullptr) << name;
}
} // namespace

TEST (ContentDigest, FollowsTheDefinitionForContainersAndFolders)
{
    ScratchFolder scratch ("digest");
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        const auto container = scratch / ("bank" + juce::String (mode) + ".zyb");
        makeContainer (container, mode);
        EXPECT_EQ (contentDigestOfContainer (container).value_or ("<none>"), expectedDigest());
    }

    const auto folder = scratch / "bank";
    for (const auto& [name, data] : files)
    {
        writeBytes (folder.getChildFile (name), data);
        folder.getChildFile (name).create(); // writing no bytes leaves no file
    }
    folder.getChildFile ("empty").createDirectory();
    EXPECT_EQ (contentDigestOfFolder (folder).value_or ("<none>"), expectedDigest());

    // Built from the folder, a container has the folder's digest.
    const auto built = scratch / "built.zyb";
    {
        FileSystem fs (built, OpenMode::create);
        AddOptions options;
        options.recursive = true;
        ASSERT_TRUE (fs.getRootDirectory()->addFromDisk (folder, options));
    }
    EXPECT_EQ (contentDigestOfContainer (built).value_or ("<none>"), expectedDigest());

    // An empty container is the digest of the empty text.
    const auto empty = scratch / "empty.zyb";
    {
        FileSystem fs (empty, OpenMode::create);
    }
    EXPECT_EQ (contentDigestOfContainer (empty).value_or ("<none>"), md5 (""));
}

TEST (ContentDigest, UnreadableDataOrAStopGivesNoDigest)
{
    ScratchFolder scratch ("digest");
    const auto container = scratch / "bank.zyb";
    makeContainer (container, 0);
    {
        FileSystem fs (container, OpenMode::readWrite);
        fs.setCrypter ("light", "key");
        ASSERT_NE (addFile (fs, "keyed.wav", bytesOf (600, 4), 2).get(), nullptr);
    }
    // Without the data cipher, the file of cipher mode 2 cannot be read.
    EXPECT_FALSE (contentDigestOfContainer (container).has_value());
    {
        FileSystem fs (container, OpenMode::readOnly);
        fs.setCrypter ("light", "key");
        EXPECT_TRUE (contentDigest (fs).has_value());
    }

    juce::int64 lastCount = 0;
    EXPECT_FALSE (contentDigestOfContainer (container,
                                            [&] (juce::int64 read)
                                            {
                                                lastCount = read;
                                                return read < 1000;
                                            })
                      .has_value());
    EXPECT_GE (lastCount, 1000);

    EXPECT_FALSE (contentDigestOfContainer (scratch / "missing.zyb").has_value());
    EXPECT_FALSE (contentDigestOfFolder (scratch / "missing").has_value());
}
