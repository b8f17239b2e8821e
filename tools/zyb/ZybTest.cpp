// Runs the zyb program on real folders and containers.

#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "testing/TestSupport.h"
#include "fs2/testing/ContainerFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

using varno::fs2::testing::bytesOf;

namespace
{
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

struct Result
{
    int status = -1;
    std::string out, err;
};

Result zyb (const std::vector<std::string>& args, const juce::File& workFolder)
{
    const auto outFile = workFolder.getChildFile ("zyb.stdout");
    const auto errFile = workFolder.getChildFile ("zyb.stderr");

    std::vector<std::string> argv{ ZYB_PROGRAM };
    argv.insert (argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back (a.data());
    raw.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_addchdir_np (&actions, workFolder.getFullPathName().toRawUTF8());

    Result result;
    pid_t pid = 0;
    if (posix_spawn (&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        result.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    result.out = readBytes (outFile);
    result.err = readBytes (errFile);
    return result;
}

/** A sound-bank folder: two samples, a text, a subfolder and things to leave out. */
void makeBank (const juce::File& folder)
{
    writeBytes (folder.getChildFile ("kick.wav"), bytesOf (5000, 1));
    writeBytes (folder.getChildFile ("readme.txt"), "hello\n");
    writeBytes (folder.getChildFile ("Loops/loop.wav"), bytesOf (1000, 2));
    folder.getChildFile ("Loops/empty.wav").create();
    writeBytes (folder.getChildFile ("scratch.tmp"), "x");
    writeBytes (folder.getChildFile ("cache.tmp/inside.wav"), "y");
}

class ZybTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{ "zyb" };
    juce::File work = scratch.get();
    juce::File bank = scratch / "bank";
};

TEST_F (ZybTest, CreateListCatExtractRoundTrip)
{
    makeBank (bank);
    const auto made =
        zyb ({ "create", "--encrypt", "*.wav", "--exclude", "*.tmp", "--verbose", "out.zyb", "bank" }, work);
    ASSERT_EQ (made.status, 0) << made.err;
    EXPECT_NE (made.out.find ("add crypted file: kick.wav"), std::string::npos) << made.out;
    EXPECT_NE (made.out.find ("add file: readme.txt"), std::string::npos) << made.out;
    EXPECT_EQ (made.out.find ("tmp"), std::string::npos) << made.out;

    const auto listed = zyb ({ "ls", "-R", "out.zyb" }, work);
    ASSERT_EQ (listed.status, 0) << listed.err;
    EXPECT_EQ (listed.out, "+ Loops\n\t- empty.wav\n\t- loop.wav\n- kick.wav\n- readme.txt\n");
    EXPECT_EQ (zyb ({ "ls", "out.zyb", "/Loops" }, work).out, "- empty.wav\n- loop.wav\n");

    EXPECT_EQ (zyb ({ "cat", "out.zyb", "/kick.wav" }, work).out, bytesOf (5000, 1));
    EXPECT_EQ (zyb ({ "cat", "out.zyb", "Loops/loop.wav" }, work).out, bytesOf (1000, 2));

    const auto extracted = zyb ({ "extract", "out.zyb", "copy" }, work);
    ASSERT_EQ (extracted.status, 0) << extracted.err;
    EXPECT_EQ (readBytes (scratch / "copy/kick.wav"), bytesOf (5000, 1));
    EXPECT_EQ (readBytes (scratch / "copy/Loops/loop.wav"), bytesOf (1000, 2));
    EXPECT_TRUE ((scratch / "copy/Loops/empty.wav").existsAsFile());
    EXPECT_FALSE ((scratch / "copy/scratch.tmp").exists());

    const auto info = zyb ({ "info", "out.zyb" }, work);
    ASSERT_EQ (info.status, 0) << info.err;
    EXPECT_NE (info.out.find ("version: 3\n"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("name: out\n"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("names enciphered: yes\n"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("(matches)"), std::string::npos) << info.out;
    EXPECT_EQ (zyb ({ "verify", "out.zyb" }, work).status, 0);
}

TEST_F (ZybTest, DataCipherNeedsItsKeyToRead)
{
    writeBytes (bank.getChildFile ("a.wav"), bytesOf (3000, 3));
    writeBytes (scratch / "key", "secret key bytes");

    const auto made =
        zyb ({ "create", "--cipher-mode", "2", "--cipher", "light", "--key-file", "key", "out.zyb", "bank" }, work);
    ASSERT_EQ (made.status, 0) << made.err;

    const auto withoutKey = zyb ({ "cat", "out.zyb", "a.wav" }, work);
    EXPECT_EQ (withoutKey.status, 1);
    EXPECT_NE (withoutKey.err.find ("--key-file"), std::string::npos) << withoutKey.err;
    EXPECT_EQ (zyb ({ "cat", "--cipher", "light", "--key-file", "key", "out.zyb", "a.wav" }, work).out,
               bytesOf (3000, 3));

    const auto noKey = zyb ({ "create", "--cipher-mode", "2", "--cipher", "light", "other.zyb", "bank" }, work);
    EXPECT_EQ (noKey.status, 1);
    EXPECT_FALSE ((scratch / "other.zyb").exists());
}

TEST_F (ZybTest, DiffAndPatchBringContainerToFolderState)
{
    makeBank (bank);
    ASSERT_EQ (zyb ({ "create", "--cipher-mode", "1", "out.zyb", "bank" }, work).status, 0);

    writeBytes (bank.getChildFile ("kick.wav"), bytesOf (4000, 9));      // replaced
    bank.getChildFile ("readme.txt").deleteFile();                       // removed
    writeBytes (bank.getChildFile ("New/deep/n.wav"), bytesOf (700, 4)); // added with its folders
    bank.getChildFile ("Loops").deleteRecursively();                     // a folder becomes a file
    writeBytes (bank.getChildFile ("Loops"), "now a file");

    const auto diff = zyb ({ "diff", "out.zyb", "bank", "change.patch" }, work);
    ASSERT_EQ (diff.status, 0) << diff.err;
    const auto patched = zyb ({ "patch", "out.zyb", "change.patch" }, work);
    ASSERT_EQ (patched.status, 0) << patched.err;

    EXPECT_EQ (zyb ({ "cat", "out.zyb", "kick.wav" }, work).out, bytesOf (4000, 9));
    EXPECT_EQ (zyb ({ "cat", "out.zyb", "New/deep/n.wav" }, work).out, bytesOf (700, 4));
    EXPECT_EQ (zyb ({ "cat", "out.zyb", "Loops" }, work).out, "now a file");
    EXPECT_EQ (zyb ({ "cat", "out.zyb", "readme.txt" }, work).status, 1);
    EXPECT_EQ (zyb ({ "verify", "out.zyb" }, work).status, 0);

    // Now the container matches the folder: a new patch holds only the magic.
    ASSERT_EQ (zyb ({ "diff", "out.zyb", "bank", "again.patch" }, work).status, 0);
    EXPECT_EQ (readBytes (scratch / "again.patch"), "2DYZ");
}

// Every update by a patch leaves the replaced data behind; the container must still stay near the
// size of one made fresh from the same folder.
TEST_F (ZybTest, PatchedContainerIsNoLargerThanAFreshOne)
{
    makeBank (bank);
    writeBytes (bank.getChildFile ("pad.wav"), bytesOf (400000, 3));
    ASSERT_EQ (zyb ({ "create", "--cipher-mode", "1", "out.zyb", "bank" }, work).status, 0);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        writeBytes (bank.getChildFile ("pad.wav"), bytesOf (400000 + round, 10 + round));
        writeBytes (bank.getChildFile ("kick.wav"), bytesOf (5000, 20 + round));
        ASSERT_EQ (zyb ({ "diff", "out.zyb", "bank", "change.patch" }, work).status, 0);
        const auto patched = zyb ({ "patch", "out.zyb", "change.patch" }, work);
        ASSERT_EQ (patched.status, 0) << patched.err;

        (scratch / "fresh.zyb").deleteFile();
        ASSERT_EQ (zyb ({ "create", "--cipher-mode", "1", "fresh.zyb", "bank" }, work).status, 0);
        EXPECT_LE ((double) (scratch / "out.zyb").getSize(), 1.10 * (double) (scratch / "fresh.zyb").getSize());
        EXPECT_EQ (zyb ({ "verify", "out.zyb" }, work).status, 0);
        EXPECT_EQ (zyb ({ "digest", "out.zyb" }, work).out, zyb ({ "digest", "bank" }, work).out);
    }
}

// A container whose data is damaged is not patched: that would store a checksum over the damage.
TEST_F (ZybTest, PatchRefusesADamagedContainer)
{
    makeBank (bank);
    ASSERT_EQ (zyb ({ "create", "out.zyb", "bank" }, work).status, 0);
    writeBytes (bank.getChildFile ("kick.wav"), bytesOf (4000, 9));
    ASSERT_EQ (zyb ({ "diff", "out.zyb", "bank", "change.patch" }, work).status, 0);

    auto bytes = readBytes (scratch / "out.zyb");
    bytes[bytes.size() - 1] ^= 0x5a;
    writeBytes (scratch / "out.zyb", bytes);

    const auto patched = zyb ({ "patch", "out.zyb", "change.patch" }, work);
    EXPECT_EQ (patched.status, 1);
    EXPECT_NE (patched.err.find ("the container is damaged"), std::string::npos) << patched.err;
    EXPECT_TRUE (readBytes (scratch / "out.zyb") == bytes);
    EXPECT_EQ (zyb ({ "verify", "out.zyb" }, work).status, 1);
}

TEST_F (ZybTest, DigestOfAContainerEqualsThatOfTheFolderItWasMadeFrom)
{
    makeBank (bank);
    ASSERT_EQ (zyb ({ "create", "--encrypt", "*.wav", "one.zyb", "bank" }, work).status, 0);
    ASSERT_EQ (zyb ({ "create", "two.zyb", "bank" }, work).status, 0);
    ASSERT_NE (readBytes (scratch / "one.zyb"), readBytes (scratch / "two.zyb"));

    const auto ofFolder = zyb ({ "digest", "bank" }, work);
    ASSERT_EQ (ofFolder.status, 0) << ofFolder.err;
    ASSERT_EQ (ofFolder.out.size(), 33u) << ofFolder.out; // 32 hex digits and a line feed
    for (const auto* container : { "one.zyb", "two.zyb" })
        EXPECT_EQ (zyb ({ "digest", container }, work).out, ofFolder.out) << container;

    // A patched container has the digest of the folder it was patched to.
    writeBytes (bank.getChildFile ("Loops/loop.wav"), bytesOf (1000, 3));
    ASSERT_EQ (zyb ({ "diff", "one.zyb", "bank", "change.patch" }, work).status, 0);
    ASSERT_EQ (zyb ({ "patch", "one.zyb", "change.patch" }, work).status, 0);
    const auto changed = zyb ({ "digest", "bank" }, work).out;
    EXPECT_NE (changed, ofFolder.out);
    EXPECT_EQ (zyb ({ "digest", "one.zyb" }, work).out, changed);

    EXPECT_EQ (zyb ({ "digest", "missing.zyb" }, work).status, 1);
    EXPECT_EQ (zyb ({ "digest" }, work).status, 2);
}

// "~" is an ordinary name inside a container: it never stands for the home folder.
TEST_F (ZybTest, FolderNamedTildeStaysInsideTheDestination)
{
    writeBytes (juce::File (bank.getFullPathName() + "/~/secret.txt"), "inside");
    writeBytes (juce::File (bank.getFullPathName() + "/~/deeper/~"), "file named tilde");
    writeBytes (bank.getChildFile ("a.txt"), "a");
    ASSERT_EQ (zyb ({ "create", "out.zyb", "bank" }, work).status, 0);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.isDirectory());
    const auto homeBefore = home.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    const auto extracted = zyb ({ "extract", "out.zyb", "dest" }, work);
    ASSERT_EQ (extracted.status, 0) << extracted.err;
    EXPECT_EQ (readBytes (juce::File ((scratch / "dest").getFullPathName() + "/~/secret.txt")), "inside");
    EXPECT_EQ (readBytes (juce::File ((scratch / "dest").getFullPathName() + "/~/deeper/~")), "file named tilde");
    EXPECT_FALSE (home.getChildFile ("secret.txt").exists());
    EXPECT_FALSE (home.getChildFile ("deeper").exists());
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), homeBefore);

    ASSERT_TRUE ((scratch / "single").createDirectory().wasOk());
    ASSERT_EQ (zyb ({ "extract", "out.zyb", "single", "/~/deeper/~" }, work).status, 0);
    EXPECT_EQ (readBytes (juce::File ((scratch / "single").getFullPathName() + "/~")), "file named tilde");

    // The container was made from the folder: nothing differs.
    const auto diff = zyb ({ "diff", "out.zyb", "bank", "none.patch" }, work);
    ASSERT_EQ (diff.status, 0) << diff.err;
    EXPECT_EQ (diff.err.find ("Remove"), std::string::npos) << diff.err;
    EXPECT_EQ (readBytes (scratch / "none.patch"), "2DYZ");
}

TEST_F (ZybTest, FailuresGiveMessagesAndExitStatus)
{
    makeBank (bank);
    ASSERT_EQ (zyb ({ "create", "out.zyb", "bank" }, work).status, 0);
    writeBytes (scratch / "junk.zyb", "not a container at all");
    writeBytes (scratch / "junk.patch", "XXXX");

    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        { {}, 2, "no command" },
        { { "frobnicate" }, 2, "unknown command" },
        { { "create", "--cipher-mode", "3", "x.zyb", "bank" }, 2, "--cipher-mode" },
        { { "create", "--cipher", "Blowfish", "x.zyb", "bank" }, 2, "--cipher" },
        { { "create", "x.zyb" }, 2, "needs" },
        { { "create", "out.zyb", "bank" }, 1, "exists" },
        { { "create", "x.zyb", "missing" }, 1, "not a folder" },
        { { "ls", "missing.zyb" }, 1, "no such file" },
        { { "ls", "junk.zyb" }, 1, "not a .zyb container" },
        { { "ls", "out.zyb", "/nothing" }, 1, "no such file or directory" },
        { { "cat", "out.zyb", "/Loops" }, 1, "directory" },
        { { "patch", "out.zyb", "junk.patch" }, 1, "not a patch" },
        { { "patch", "out.zyb", "missing.patch" }, 1, "no such file" },
        { { "diff", "out.zyb", "missing", "p.patch" }, 1, "not a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::StringArray (
                          [&]
                          {
                              juce::StringArray a;
                              for (auto& s : c.args)
                                  a.add (s);
                              return a;
                          }())
                          .joinIntoString (" ")
                          .toStdString());
        const auto r = zyb (c.args, work);
        EXPECT_EQ (r.status, c.status);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE ((scratch / "missing.zyb").exists()); // reading never creates a container
    EXPECT_FALSE ((scratch / "x.zyb").exists());

    const auto help = zyb ({ "--help" }, work);
    EXPECT_EQ (help.status, 0);
    EXPECT_NE (help.out.find ("zyb create"), std::string::npos);

    // A damaged byte after the header: the checksum no longer matches.
    auto bytes = readBytes (scratch / "out.zyb");
    bytes[bytes.size() - 1] ^= 0x5a;
    writeBytes (scratch / "out.zyb", bytes);
    const auto verify = zyb ({ "verify", "out.zyb" }, work);
    EXPECT_EQ (verify.status, 1);
    EXPECT_NE (verify.err.find ("mismatch"), std::string::npos) << verify.err;
}

TEST_F (ZybTest, UnreadableSourceLeavesNoContainer)
{
    makeBank (bank);
    // A link whose target is gone: listed in the folder, but it cannot be read.
    ASSERT_TRUE ((scratch / "gone.wav").create().wasOk());
    ASSERT_TRUE ((scratch / "gone.wav").createSymbolicLink (bank.getChildFile ("gone.wav"), true));
    ASSERT_TRUE ((scratch / "gone.wav").deleteFile());

    const auto r = zyb ({ "create", "out.zyb", "bank" }, work);
    EXPECT_EQ (r.status, 1);
    EXPECT_NE (r.err.find ("gone.wav"), std::string::npos) << r.err;
    EXPECT_FALSE ((scratch / "out.zyb").exists());
    EXPECT_EQ (
        juce::RangedDirectoryIterator (scratch.get(), false, ".zyb-create*", juce::File::findFilesAndDirectories),
        juce::RangedDirectoryIterator()); // no working folder left behind
}
TEST_F (ZybTest, NamesThatCouldLeaveTheDestinationAreNotExtracted)
{
    {
        varno::fs2::FileSystem fs (scratch / "odd.zyb", varno::fs2::OpenMode::create);
        for (const char* path : { "/..", "/ok.txt" })
        {
            juce::MemoryInputStream in ("data", 4, false);
            ASSERT_NE (fs.createFile (path, 4, in, 0).get(), nullptr);
        }
    }
    ASSERT_TRUE ((scratch / "dest/inner").createDirectory().wasOk());

    const auto one = zyb ({ "extract", "odd.zyb", "dest/inner", "/.." }, work);
    EXPECT_EQ (one.status, 1);
    EXPECT_NE (one.err.find ("Unsafe entry name: .."), std::string::npos) << one.err;
    EXPECT_NE (one.err.find ("could reach outside"), std::string::npos) << one.err;

    // The whole container is refused before anything is written, the safe entry too.
    const auto all = zyb ({ "extract", "odd.zyb", "dest/inner" }, work);
    EXPECT_EQ (all.status, 1);
    EXPECT_NE (all.err.find ("Unsafe entry name: /.."), std::string::npos) << all.err;
    EXPECT_FALSE ((scratch / "dest/inner/ok.txt").exists());
    EXPECT_FALSE ((scratch / "new").exists());
    EXPECT_EQ (zyb ({ "extract", "odd.zyb", "new" }, work).status, 1);
    EXPECT_FALSE ((scratch / "new").exists());
    EXPECT_FALSE ((scratch / "dest/ok.txt").exists());
    EXPECT_FALSE ((scratch / "dest").existsAsFile());
    EXPECT_EQ ((scratch / "dest").getNumberOfChildFiles (juce::File::findFiles), 0);

    // A patch against a folder is refused too; a patch file already there is left as it was.
    writeBytes (scratch / "old.patch", "kept");
    const auto diff = zyb ({ "diff", "odd.zyb", "dest", "old.patch" }, work);
    EXPECT_EQ (diff.status, 1);
    EXPECT_NE (diff.err.find ("Unsafe entry name: /.."), std::string::npos) << diff.err;
    EXPECT_EQ (readBytes (scratch / "old.patch"), "kept");
}
} // namespace
