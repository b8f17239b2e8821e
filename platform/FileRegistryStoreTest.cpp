/*
 * Tests the file store through real files in a scratch folder. It covers values in both views and
 * across store instances, the WOW6432Node alias, case-insensitive lookup and ordering, subtree
 * deletion, and damaged files being read as empty and kept aside. It also runs forked processes
 * and threads at once. Forked children let a parser hang or crash fail a test instead of stopping
 * it, and let several processes contend for the same locks. The last tests go through the Registry
 * front end, first with a store set for testing and then with the default folder.
 */
#include "platform/FileRegistryStore.h"
#include "platform/Registry.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varno::platform
{
namespace
{
// Fails the current test when the text does not parse, yet returns an empty key so the test can go
// on.
RegistryKey key (const juce::String& path, RegistryView view = RegistryView::defaultView)
{
    auto parsed = RegistryKey::parse (path, view);
    EXPECT_TRUE (parsed.has_value()) << path;
    return parsed.value_or (RegistryKey{});
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

class FileRegistryStoreTest : public ::testing::Test
{
protected:
    testing::ScratchFolder scratch{ "registry" };
    // Each test gets its own scratch folder, and the store folder inside it does not exist until a
    // first write makes it.
    juce::File folder = scratch / "VarnoRegistry";
    FileRegistryStore store{ folder };
};
} // namespace

TEST (RegistryKey, ParsesKeyPaths)
{
    struct Case
    {
        const char* text;
        bool valid;
        RegistryHive hive;
        const char* path;
    };
    // The invalid cases are an unknown hive, a doubled separator and empty text; a trailing
    // separator is accepted and dropped.
    const Case cases[] = {
        { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Varno", true, RegistryHive::localMachine, "SOFTWARE/Varno" },
        { "hklm\\SOFTWARE\\Varno\\", true, RegistryHive::localMachine, "SOFTWARE/Varno" },
        { "HKCU", true, RegistryHive::currentUser, "" },
        { "HKEY_CLASSES_ROOT\\varnotavik\\shell", true, RegistryHive::classesRoot, "varnotavik/shell" },
        { "HKEY_NOWHERE\\SOFTWARE", false, {}, "" },
        { "HKCU\\SOFTWARE\\\\Varno", false, {}, "" },
        { "", false, {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = RegistryKey::parse (c.text);
        ASSERT_EQ (parsed.has_value(), c.valid);
        if (c.valid)
        {
            EXPECT_EQ (parsed->hive, c.hive);
            EXPECT_EQ (parsed->path.joinIntoString ("/"), juce::String (c.path));
        }
    }
}

TEST_F (FileRegistryStoreTest, KeepsTextAndBytesPerViewAcrossInstances)
{
    const auto k64 = key ("HKLM\\SOFTWARE\\Varno\\App");
    const auto k32 = key ("HKLM\\SOFTWARE\\Varno\\App", RegistryView::view32);
    const auto blob = bytes ({ 0, 1, 0xff, 0x7f, 0 });

    // The text mixes a non-ASCII character, XML special characters and a newline, so it must
    // survive attribute escaping and reading back.
    ASSERT_TRUE (store.setValue (k64, "DisplayVersion", RegistryValue::fromText ("2.0 \xc3\xa9 <&\">\n")));
    ASSERT_TRUE (store.setValue (k32, "DisplayVersion", RegistryValue::fromText ("1.0")));
    ASSERT_TRUE (store.setValue (k64, "Blob", RegistryValue::fromBytes (blob)));
    // An empty value name is stored like any other name.
    ASSERT_TRUE (store.setValue (k64, "", RegistryValue::fromText ("default")));

    // A second instance reads the same files, so nothing an instance keeps in memory can explain
    // the results.
    FileRegistryStore other (folder);
    // The lower-case name finds DisplayVersion, because value names match ignoring case.
    EXPECT_EQ (other.getValue (k64, "displayversion"), RegistryValue::fromText ("2.0 \xc3\xa9 <&\">\n"));
    EXPECT_EQ (other.getValue (k32, "DisplayVersion"), RegistryValue::fromText ("1.0"));
    // The default view and view64 reach the same file.
    EXPECT_EQ (other.getValue (key ("HKLM\\SOFTWARE\\Varno\\App", RegistryView::view64), "Blob"),
               RegistryValue::fromBytes (blob));
    EXPECT_EQ (other.getValue (k64, ""), RegistryValue::fromText ("default"));
    EXPECT_FALSE (other.getValue (k32, "Blob").has_value());
    EXPECT_FALSE (other.getValue (key ("HKCU\\SOFTWARE\\Varno\\App"), "DisplayVersion").has_value());

    EXPECT_TRUE (store.fileFor (RegistryHive::localMachine, RegistryView::view32).existsAsFile());
    EXPECT_TRUE (store.fileFor (RegistryHive::localMachine, RegistryView::defaultView).existsAsFile());
    // A value directly under the hive is refused, because setValue needs a non-empty path.
    EXPECT_FALSE (store.setValue (key ("HKLM"), "AtTheHive", RegistryValue::fromText ("x")));
}

TEST_F (FileRegistryStoreTest, Wow6432NodeNamesTheThirtyTwoBitView)
{
    const auto uninstall32 = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvra_is1";
    const auto viaNode = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvra_is1";
    ASSERT_TRUE (
        store.setValue (key (uninstall32, RegistryView::view32), "Publisher", RegistryValue::fromText ("Varno")));
    // Through WOW6432Node the 32-bit value is found from either view. Without it, view64 looks in
    // the -64 file and finds nothing.
    EXPECT_EQ (store.getValue (key (viaNode, RegistryView::view32), "Publisher"), RegistryValue::fromText ("Varno"));
    EXPECT_EQ (store.getValue (key (viaNode, RegistryView::view64), "Publisher"), RegistryValue::fromText ("Varno"));
    EXPECT_FALSE (store.getValue (key (uninstall32, RegistryView::view64), "Publisher").has_value());
}

TEST_F (FileRegistryStoreTest, ListsSubkeysAndValuesInCaseInsensitiveOrder)
{
    const auto parent = key ("HKCU\\SOFTWARE\\Order");
    // Each name becomes both a subkey of Order and a value of Order, so both listings must come
    // out in the same order.
    for (auto name : { "beta", "Alpha", "_under", "Gamma", "alpha2", "ZETA" })
    {
        ASSERT_TRUE (store.setValue (key ("HKCU\\SOFTWARE\\Order\\" + juce::String (name)), "v",
                                     RegistryValue::fromText (name)));
        ASSERT_TRUE (store.setValue (parent, name, RegistryValue::fromText (name)));
    }
    // Names compare in upper case, so "_" (0x5f) sorts after the letters.
    const juce::StringArray expected{ "Alpha", "alpha2", "beta", "Gamma", "ZETA", "_under" };
    EXPECT_EQ (store.listSubkeys (parent), expected);

    const auto values = store.listValues (parent);
    ASSERT_TRUE (values.has_value());
    juce::StringArray valueNames;
    for (const auto& [name, value] : *values)
        valueNames.add (name);
    EXPECT_EQ (valueNames, expected);

    // A second write with another letter case reaches the same key and value.
    ASSERT_TRUE (store.setValue (key ("HKCU\\software\\ORDER\\BETA"), "V", RegistryValue::fromText ("changed")));
    EXPECT_EQ (store.getValue (key ("HKCU\\SOFTWARE\\Order\\beta"), "v"), RegistryValue::fromText ("changed"));
    // The differently cased write made no second key, so the list is unchanged.
    EXPECT_EQ (store.listSubkeys (parent), expected);

    // A missing key lists as absent, while a hive that was never written lists as empty, since its
    // empty path reaches the root.
    EXPECT_FALSE (store.listSubkeys (key ("HKCU\\SOFTWARE\\Missing")).has_value());
    EXPECT_EQ (store.listSubkeys (key ("HKEY_USERS")), juce::StringArray());
}

TEST_F (FileRegistryStoreTest, DeletesAKeyWithItsSubtreeOnly)
{
    const auto quenra = key ("HKCU\\SOFTWARE\\com.varnoaudio\\Quenra");
    ASSERT_TRUE (store.setValue (quenra, "SoundBanksFolders", RegistryValue::fromText ("<Folders/>")));
    ASSERT_TRUE (store.setValue (key ("HKCU\\SOFTWARE\\com.varnoaudio\\Quenra\\Deep\\Deeper"), "x",
                                 RegistryValue::fromText ("1")));
    ASSERT_TRUE (
        store.setValue (key ("HKCU\\SOFTWARE\\com.varnoaudio\\QuenraOther"), "x", RegistryValue::fromText ("2")));

    // The case differs in every step, yet the key is found. Its whole subtree goes, while the
    // sibling whose name only starts the same stays.
    EXPECT_TRUE (store.deleteKey (key ("HKCU\\software\\COM.VARNOAUDIO\\quenra")));
    EXPECT_FALSE (store.keyExists (quenra));
    EXPECT_FALSE (store.keyExists (key ("HKCU\\SOFTWARE\\com.varnoaudio\\Quenra\\Deep\\Deeper")));
    EXPECT_EQ (store.getValue (key ("HKCU\\SOFTWARE\\com.varnoaudio\\QuenraOther"), "x"),
               RegistryValue::fromText ("2"));

    // Deleting an already deleted key, or the hive itself, fails, and the hive still exists.
    EXPECT_FALSE (store.deleteKey (quenra));
    EXPECT_FALSE (store.deleteKey (key ("HKCU")));
    EXPECT_TRUE (store.keyExists (key ("HKCU")));

    EXPECT_TRUE (store.deleteValue (key ("HKCU\\SOFTWARE\\com.varnoaudio\\QuenraOther"), "X"));
    EXPECT_FALSE (store.deleteValue (key ("HKCU\\SOFTWARE\\com.varnoaudio\\QuenraOther"), "x"));
}

TEST_F (FileRegistryStoreTest, ADamagedFileReadsAsEmptyAndIsKeptAside)
{
    const auto file = store.fileFor (RegistryHive::currentUser, RegistryView::view64);
    const auto k = key ("HKCU\\SOFTWARE\\Varno");
    // Three kinds of damage: an unclosed element, text that is not XML, and XML with the wrong
    // root.
    const std::string damages[] = { "<VarnoRegistry><Key name=\"SOFTWARE\">", "not xml at all", "<OtherRoot/>" };

    int expectedAside = 0;
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage);
        testing::writeBytes (file, damage);
        // This read moves the damaged file aside, so the listing that follows finds no file and
        // lists an empty hive.
        EXPECT_FALSE (store.getValue (k, "x").has_value());
        EXPECT_EQ (store.listSubkeys (key ("HKCU")), juce::StringArray());
        ++expectedAside;

        // Each round's copy takes the next free name, .damaged.xml, then .damaged-2.xml, then -3,
        // because earlier copies are never overwritten.
        const auto asideName = juce::String ("HKEY_CURRENT_USER-64.damaged")
                               + (expectedAside > 1 ? "-" + juce::String (expectedAside) : juce::String()) + ".xml";
        EXPECT_EQ (testing::readBytes (folder.getChildFile (asideName)), damage);

        // The write starts a new file, which the next round overwrites with damage again.
        ASSERT_TRUE (store.setValue (k, "x", RegistryValue::fromText ("fresh")));
        EXPECT_EQ (store.getValue (k, "x"), RegistryValue::fromText ("fresh"));
    }

    // Damage found by a write is kept aside as well, before the new file replaces it.
    testing::writeBytes (file, "garbage");
    ASSERT_TRUE (store.setValue (k, "y", RegistryValue::fromText ("1")));
    // Three copies already exist from the loop, so this one goes to -4, and the value x leaves
    // with it.
    EXPECT_EQ (testing::readBytes (folder.getChildFile ("HKEY_CURRENT_USER-64.damaged-4.xml")), "garbage");
    EXPECT_FALSE (store.getValue (k, "x").has_value());
}

// Damaged files on which the toolkit's XML parser would never return (a processing instruction
// followed by text inside an element) or would overflow the stack (elements nested 200,000 levels
// deep): reading them ends at once, as for any damaged file. The read runs in a child process so
// that a hang or a crash fails the test instead of stopping it.
TEST_F (FileRegistryStoreTest, FilesTheParserWouldLoopOrCrashOnAreDamagedToo)
{
    // Only one of the 200,001 opened Key elements is closed, so this text is also malformed.
    std::string deep = "<VarnoRegistry hive=\"HKEY_CURRENT_USER\" view=\"64\"><Key name=\"SOFTWARE\">";
    for (int i = 0; i < 200000; ++i)
        deep += "<Key name=\"k\">";
    deep += "</Key></VarnoRegistry>\n";
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<VarnoRegistry><Key name=\"SOFTWARE\"><?x?>text</Key></VarnoRegistry>\n",
        deep,
    };
    const auto file = store.fileFor (RegistryHive::currentUser, RegistryView::view64);
    const auto aside = folder.getChildFile ("HKEY_CURRENT_USER-64.damaged.xml");
    for (const auto& damaged : cases)
    {
        SCOPED_TRACE (damaged.substr (0, 80));
        // Both files are removed, so each case starts with no earlier store file and no earlier
        // kept-aside copy.
        file.deleteFile();
        aside.deleteFile();
        testing::writeBytes (file, damaged);

        const auto pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // The child exits 0 only if the damaged file reads as empty and a write then succeeds.
            // _exit keeps the forked copy from running the test framework's exit handling.
            const bool empty = ! store.keyExists (key ("HKCU\\SOFTWARE"));
            _exit (empty && store.setValue (key ("HKCU\\SOFTWARE\\Varno"), "x", RegistryValue::fromText ("1")) ? 0 : 1);
        }

        int status = 0;
        pid_t ended = 0;
        // Polls every 100 ms for up to 100 tries, which gives the child 10 s before it is killed.
        for (int tenths = 0; tenths < 100 && ended == 0; ++tenths)
        {
            ended = waitpid (pid, &status, WNOHANG);
            if (ended == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        if (ended == 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            FAIL() << "reading the file did not end within 10 s";
        }
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
        // The parent checks the child's work on disk: the damaged text kept aside and the written
        // value readable.
        EXPECT_EQ (testing::readBytes (aside), damaged);
        EXPECT_EQ (store.getValue (key ("HKCU\\SOFTWARE\\Varno"), "x"), RegistryValue::fromText ("1"));
    }
}

TEST_F (FileRegistryStoreTest, ProcessesAndThreadsWritingAtOnceLoseNothing)
{
    // 4 processes × 2 threads × 15 writes = 120 keys in the one HKLM file, each written by exactly
    // one writer.
    constexpr int processes = 4;
    constexpr int threadsPerProcess = 2;
    constexpr int writesPerThread = 15;

    const auto writeKeys = [this] (int process)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadsPerProcess; ++t)
            threads.emplace_back (
                [this, process, t]
                {
                    // Each thread uses its own store instance, so writes contend only through the
                    // file locks.
                    FileRegistryStore own (folder);
                    for (int i = 0; i < writesPerThread; ++i)
                    {
                        const auto name =
                            "P" + juce::String (process) + "T" + juce::String (t) + "K" + juce::String (i);
                        EXPECT_TRUE (own.setValue (key ("HKLM\\SOFTWARE\\Race\\" + name), "Value",
                                                   RegistryValue::fromText (name)));
                    }
                });
        for (auto& thread : threads)
            thread.join();
    };

    std::vector<pid_t> children;
    // The parent forks processes 1 to 3 and then writes as process 0 itself.
    for (int p = 1; p < processes; ++p)
    {
        const auto pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            writeKeys (p);
            _exit (0);
        }
        children.push_back (pid);
    }
    writeKeys (0);
    for (auto pid : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    const auto names = store.listSubkeys (key ("HKLM\\SOFTWARE\\Race"));
    ASSERT_TRUE (names.has_value());
    // A lost update would drop keys, so the count must be exactly 120.
    EXPECT_EQ (names->size(), processes * threadsPerProcess * writesPerThread);
    for (const auto& name : *names)
        EXPECT_EQ (store.getValue (key ("HKLM\\SOFTWARE\\Race\\" + name), "Value"), RegistryValue::fromText (name));

    // No temporary file is left behind.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

// The first writes into a store folder that does not exist yet: every writer makes the folder, and
// the ones that lose that race must still write.
TEST_F (FileRegistryStoreTest, FirstWritesFromManyThreadsAllLand)
{
    constexpr int writers = 6;
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE (round);
        // Each round uses a new folder that does not exist yet.
        const auto roundFolder = scratch / ("round" + juce::String (round) + "/VarnoRegistry");
        std::atomic<int> ready{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < writers; ++t)
            threads.emplace_back (
                [&, t]
                {
                    FileRegistryStore own (roundFolder);
                    // Each thread counts itself ready and spins until all six are, so their first
                    // setValue calls, folder creation included, start together.
                    ++ready;
                    while (ready < writers)
                        std::this_thread::yield();
                    EXPECT_TRUE (own.setValue (key ("HKCU\\SOFTWARE\\First"), "T" + juce::String (t),
                                               RegistryValue::fromText ("x")));
                });
        for (auto& thread : threads)
            thread.join();
        // A fresh instance reads the result from disk.
        const auto values = FileRegistryStore (roundFolder).listValues (key ("HKCU\\SOFTWARE\\First"));
        ASSERT_TRUE (values.has_value());
        // Six distinct value names under one key: a writer that failed or overwrote another's
        // change would leave fewer.
        EXPECT_EQ (values->size(), (size_t) writers);
    }
}

// A writer killed between making its temporary file and renaming it leaves the file behind; the
// temporary file of a write in progress (its writer holds the store file's lock) must stay.
TEST_F (FileRegistryStoreTest, LeftoversOfKilledWritersGoButAWriteInProgressKeepsItsFile)
{
    ASSERT_TRUE (store.setValue (key ("HKLM\\SOFTWARE\\Kept"), "V", RegistryValue::fromText ("1")));
    ASSERT_TRUE (store.setValue (key ("HKCU\\SOFTWARE\\Kept"), "V", RegistryValue::fromText ("1")));
    const auto machine = store.fileFor (RegistryHive::localMachine, RegistryView::view64);
    const auto user = store.fileFor (RegistryHive::currentUser, RegistryView::view64);
    // Leftovers named like dead writers' temporaries, one per hive, so removeLeftovers must handle
    // two store names.
    const auto killedMachine = machine.getSiblingFile (machine.getFileName() + ".tmp-999999-dead");
    const auto killedUser = user.getSiblingFile (user.getFileName() + ".tmp-999998-dead");
    testing::writeBytes (killedMachine, "<VarnoRegistry");
    testing::writeBytes (killedUser, "<VarnoRegistry");

    // A writer in the middle of its change on the machine hive: lock held, temporary file written.
    const auto lockPath = machine.getFullPathName() + ".lock";
    // Acts as a live writer by taking the machine hive's lock file exclusively on its own
    // descriptor, as modify would.
    const int lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (lockFd, 0);
    ASSERT_EQ (::flock (lockFd, LOCK_EX), 0);
    const auto inProgress =
        machine.getSiblingFile (machine.getFileName() + ".tmp-" + juce::String (::getpid()) + "-live");
    ASSERT_TRUE (machine.copyFileTo (inProgress));

    std::atomic<bool> cleaned{ false };
    // removeLeftovers runs on another thread because it blocks on the lock held here.
    std::thread cleaner (
        [&]
        {
            store.removeLeftovers();
            cleaned = true;
        });
    juce::Thread::sleep (300); // time enough for a cleaner that ignored the lock to get there
    EXPECT_TRUE (inProgress.existsAsFile());
    // The cleaner is still waiting for the machine hive's lock, and the live temporary file is
    // untouched.
    EXPECT_FALSE (cleaned);

    // The writer finishes and lets go; the killed writer's file goes, the store stays whole.
    ASSERT_EQ (::rename (inProgress.getFullPathName().toRawUTF8(), machine.getFullPathName().toRawUTF8()), 0);
    ::flock (lockFd, LOCK_UN);
    ::close (lockFd);
    cleaner.join();
    // Once the lock is free, the cleaner removes the dead writers' files of both hives.
    EXPECT_FALSE (killedMachine.exists());
    EXPECT_FALSE (killedUser.exists());
    EXPECT_EQ (store.getValue (key ("HKLM\\SOFTWARE\\Kept"), "V"), RegistryValue::fromText ("1"));
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

TEST (Registry, ValuePathsAndRawBytes)
{
    testing::ScratchFolder scratch ("registry-helpers");
    // Routes the Registry front end to a store in this test's scratch folder; it is reset to
    // nullptr at the end.
    Registry::setStoreForTesting (std::make_shared<FileRegistryStore> (scratch.get()));

    EXPECT_TRUE (Registry::setValue ("HKEY_CLASSES_ROOT\\varnotavik\\DefaultIcon\\", "\"/opt/tavik\",1"));
    EXPECT_EQ (Registry::getValue ("HKCR\\varnotavik\\DefaultIcon\\"), "\"/opt/tavik\",1");
    EXPECT_TRUE (Registry::valueExists ("HKCR\\varnotavik\\DefaultIcon\\"));
    EXPECT_FALSE (Registry::valueExists ("HKCR\\varnotavik\\DefaultIcon\\Other"));
    EXPECT_EQ (Registry::getValue ("HKCR\\varnotavik\\Missing", "fallback"), "fallback");
    EXPECT_FALSE (Registry::setValue ("NOHIVE\\x\\y", "z"));

    // Text reads raw as UTF-16 little-endian with its terminating zero.
    ASSERT_TRUE (Registry::setValue ("HKCU\\SOFTWARE\\T\\Text", juce::String (juce::CharPointer_UTF8 ("a\xce\xa9"))));
    juce::MemoryBlock raw;
    ASSERT_TRUE (Registry::getBinaryValue ("HKCU\\SOFTWARE\\T\\Text", raw));
    // Six bytes: two for each of the two characters and two for the terminating zero.
    EXPECT_EQ (raw, bytes ({ 'a', 0, 0xa9, 0x03, 0, 0 }));

    ASSERT_TRUE (Registry::setBinaryValue ("HKCU\\SOFTWARE\\T\\Bytes", bytes ({ 1, 2, 3 }), RegistryView::view32));
    EXPECT_TRUE (Registry::getBinaryValue ("HKCU\\SOFTWARE\\T\\Bytes", raw, RegistryView::view32));
    EXPECT_EQ (raw, bytes ({ 1, 2, 3 }));
    // A binary value read as text gives the fallback.
    EXPECT_EQ (Registry::getValue ("HKCU\\SOFTWARE\\T\\Bytes", "not text", RegistryView::view32), "not text");
    // The default view looks in the other file, fails, and leaves raw empty.
    EXPECT_FALSE (Registry::getBinaryValue ("HKCU\\SOFTWARE\\T\\Bytes", raw));
    EXPECT_EQ (raw.getSize(), 0u);

    EXPECT_EQ (Registry::listSubkeys ("HKCU\\SOFTWARE"), juce::StringArray ("T"));
    EXPECT_TRUE (Registry::deleteKey ("HKCU\\SOFTWARE\\T"));
    EXPECT_FALSE (Registry::keyExists ("HKCU\\SOFTWARE\\T"));

    Registry::setStoreForTesting (nullptr);
}

TEST (Registry, DefaultStoreLivesInTheConfigFolder)
{
    // With no store set for testing, Registry writes under the test home's .config folder.
    ASSERT_TRUE (Registry::setValue ("HKCU\\SOFTWARE\\Varno\\Where", "here"));
    EXPECT_TRUE (testing::testHome().getChildFile (".config/VarnoRegistry/HKEY_CURRENT_USER-64.xml").existsAsFile());
    EXPECT_TRUE (Registry::deleteKey ("HKCU\\SOFTWARE\\Varno"));
}
} // namespace varno::platform
