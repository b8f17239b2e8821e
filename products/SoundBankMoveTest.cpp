// Moving sound-bank containers between folders: by a rename on one file system, by copies checked
// before they go into place across two; refused, canceled and failed moves that leave the bank as
// it was; a full disk; a move killed (SIGKILL) at each step and finished or undone afterwards.
// Another file system is a tmpfs the test mounts (as root; skipped with a message otherwise).

#include "installed/SoundBankLibrary.h"
#include "products/SoundBankMove.h"
#include "products/test/ProductFixture.h"
#include "testing/TmpfsMount.h"
#include "transfer/IntegrityCheck.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Declared here so that `posix_spawn` can hand the child process this process's own environment.
extern char** environ;

namespace varno::products::testing
{
using ::testing::HasSubstr;

namespace
{
// Runs the full container check with a stop flag that is never set, and discards the progress and
// speed it reports; only the `intact` outcome counts as true.
bool intact (const juce::File& container)
{
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
    return transfer::checkContainerIntegrity (container, stop, progress, speed) == transfer::IntegrityOutcome::intact;
}

// The journals lie in the folder of the library indexes; asking for the index file of the root
// folder is only a way to find that folder. Only files named `Move-*` directly in it are listed.
juce::Array<juce::File> moveJournals()
{
    return installed::folderIndexFile (juce::File ("/"))
        .getParentDirectory()
        .findChildFiles (juce::File::findFiles, false, "Move-*");
}

// Each test gets a scratch folder whose library holds two different containers of 300 KiB each,
// with the settings kept under `scratch/settings`.
class SoundBankMoveTest : public ::testing::Test
{
protected:
    SoundBankMoveTest()
    {
        // `properties` is declared before `settings`, so the settings, which are given its raw
        // pointer, are destroyed first.
        properties = std::make_unique<juce::PropertiesFile> (options());
        settings = std::make_unique<AppSettings> (properties.get());
        settings->setInstallFolder (library);
        settings->setTmpFolder (scratch / "tmp");
        // Each container is written with a different second argument (1, then 2), so the two files
        // differ.
        for (int i = 0; i < names.size(); ++i)
            varno::testing::writeBytes (library.getChildFile (names[i]), containerBytes (300 * 1024, i + 1));
        // The settings are saved so that every `AppSettings` built afresh from `options()` sees
        // this install folder and temporary folder: `listedFolder`, the destructor, and the child
        // process in the kill test.
        properties->saveIfNeeded();
    }

    ~SoundBankMoveTest() override
    {
        // Folders of the same names are made afresh by the next test: what this one's listings
        // recorded of them would make them look like folders whose drive went away.
        for (const auto& folder : AppSettings (std::make_shared<juce::PropertiesFile> (options())).getLibraryFolders())
            installed::forgetFolderIndex (folder);
        // These are the `Banks` folders in the tmpfs mounts that the tests may have used.
        for (const auto* mount : { "other", "small" })
            installed::forgetFolderIndex ((scratch / mount).getChildFile ("Banks"));
        installed::forgetFolderIndex (sameVolume.getChildFile ("Banks"));
        // `expectNoLeftovers` demands that no journal be left, so a journal left by a failed or
        // killed move would make the next test fail.
        for (const auto& journal : moveJournals())
            journal.deleteFile();
    }

    // The settings file gets its usual options but lives in `scratch/settings`; the kill test
    // passes this same folder to the child.
    juce::PropertiesFile::Options options() const
    {
        auto result = settingsFileOptions();
        result.folderName = (scratch / "settings").getFullPathName();
        return result;
    }

    // The full paths of both containers in the library, in the order of `names`.
    juce::Array<juce::File> bank() const
    {
        juce::Array<juce::File> files;
        for (const auto& name : names)
            files.add (library.getChildFile (name));
        return files;
    }

    /** Each container lies whole in exactly one of the library and `destination`; returns how
        many lie in `destination`. */
    int expectEachWholeInOnePlace (const juce::File& destination) const
    {
        int moved = 0;
        for (const auto& name : names)
        {
            SCOPED_TRACE (name);
            const auto there = destination.getChildFile (name), here = library.getChildFile (name);
            // Exactly one of the two files may exist.
            EXPECT_NE (there.existsAsFile(), here.existsAsFile()) << "in both places, or in none";
            EXPECT_TRUE (intact (there.existsAsFile() ? there : here));
            moved += there.existsAsFile() ? 1 : 0;
        }
        return moved;
    }

    /** Nothing of a move is left: no staging folder in `destination`, no journal. */
    void expectNoLeftovers (const juce::File& destination) const
    {
        EXPECT_FALSE (destination.getChildFile (installed::stagingFolderName).exists());
        EXPECT_TRUE (moveJournals().isEmpty());
    }

    /** The library as the application lists it now: the folder the bank is found in. */
    juce::File listedFolder() const
    {
        // Built from the saved file rather than from the fixture's object, so it shows what the
        // move wrote to the settings.
        AppSettings fresh (std::make_shared<juce::PropertiesFile> (options()));
        std::vector<SoundBankProduct> products (1);
        products[0].productId = 7;
        products[0].files = names;
        // Product 7 owns both container names; the scan over the listed library folders fills in
        // `installed` and `folder`.
        installed::SoundBankLibrary (fresh.getLibraryFolders()).scanSoundBanks (products, false);
        // An empty `File` when the bank is not found, so it matches neither the library nor a
        // destination.
        return products[0].installed ? products[0].folder : juce::File();
    }

    varno::testing::ScratchFolder scratch{ "move" };
    juce::File library = scratch / "library";
    // Lies on the same file system as the library, which gives the rename case.
    juce::File sameVolume = scratch / "elsewhere";
    juce::StringArray names{ "Strings.zyb", "Strings Extra.zyb" };
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<AppSettings> settings;
};
} // namespace

TEST_F (SoundBankMoveTest, ABankMovesToAnotherFolderWhichTheLibraryThenLists)
{
    // A 16 MB tmpfs; mounting it needs root, and without root the copy case is skipped.
    varno::testing::TmpfsMount other (scratch / "other", "16m");
    struct Case
    {
        const char* what;
        juce::File destination;
        bool copied;
    };
    for (const auto& c : { Case{ "one file system: renamed", sameVolume.getChildFile ("Banks"), false },
                           Case{ "another file system: copied", other.folder().getChildFile ("Banks"), true } })
    {
        SCOPED_TRACE (c.what);
        if (c.copied && ! other.isMounted())
        {
            std::cout << "another file system is skipped: " << other.skipReason() << "\n";
            continue;
        }
        // The first container's bytes are kept, to compare against the moved file.
        const auto original = varno::testing::readBytes (library.getChildFile (names[0]));
        MoveProgress progress;
        const auto outcome = SoundBankMove (*settings, bank(), c.destination).run (progress);
        ASSERT_TRUE (outcome.wentThrough()) << outcome.text;
        EXPECT_EQ (expectEachWholeInOnePlace (c.destination), names.size());
        EXPECT_TRUE (varno::testing::readBytes (c.destination.getChildFile (names[0])) == original);
        // Each container file is 300 * 1024 + 24 = 307224 bytes, so a copy moves 2 * 307224 =
        // 614448 bytes. A rename copies nothing, so its total stays 0.
        EXPECT_EQ (progress.bytesTotal.load(), c.copied ? 2 * (300 * 1024 + 24) : 0);
        EXPECT_EQ (progress.bytesDone.load(), progress.bytesTotal.load());
        EXPECT_TRUE (settings->getLibraryFolders().contains (c.destination));
        EXPECT_EQ (listedFolder(), c.destination);
        // The move leaves an index in the destination.
        EXPECT_TRUE (installed::readFolderIndex (c.destination).has_value());
        expectNoLeftovers (c.destination);

        // Back again for the next case.
        ASSERT_TRUE (SoundBankMove (*settings, SoundBankMove::containersIn (c.destination), library)
                         .run (progress)
                         .wentThrough());
        // After the move back, nothing is left in the destination.
        EXPECT_EQ (expectEachWholeInOnePlace (c.destination), 0);
    }
}

TEST_F (SoundBankMoveTest, ARefusedMoveChangesNothing)
{
    const auto destination = sameVolume.getChildFile ("Banks");
    const auto locks = productLocksFolder (*settings);
    locks.createDirectory();
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::Array<juce::File> containers;
        std::string error;
    };
    std::unique_ptr<platform::FileLock> held;
    const Case cases[] = {
        { "a container of that name is there",
          [&] { varno::testing::writeBytes (destination.getChildFile (names[1]), "someone else's"); }, bank(),
          destination.getFullPathName().toStdString() + " already holds Strings Extra.zyb" },
        { "a job of a product runs (in another process or this one)",
          [&] {
              // Holding product 7's lock file makes the move find that product busy, and it
              // refuses with "7 is already in progress".
              held = std::make_unique<platform::FileLock> (locks.getChildFile ("7.lock"),
                                                           platform::FileLock::On::lockFile);
          },
          bank(), "7 is already in progress" },
        { "a container is not there", [] {}, { library.getChildFile ("Missing.zyb") }, "it is not there" },
        { "a container is in the destination already", [] {}, { library.getChildFile (names[0]) }, "already" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a missing destination, so the foreign file from the first case
        // does not carry over.
        destination.deleteRecursively();
        held.reset();
        c.arrange();
        MoveProgress progress;
        // In the last case the target is the library itself, where the container already lies.
        const auto target = juce::String (c.what).contains ("in the destination") ? library : destination;
        const auto outcome = SoundBankMove (*settings, c.containers, target).run (progress);
        EXPECT_TRUE (outcome.failed());
        EXPECT_THAT (outcome.text.toStdString(), HasSubstr (c.error));
        const auto foreign = destination.getChildFile (names[1]);
        if (foreign.existsAsFile())
        {
            EXPECT_EQ (varno::testing::readBytes (foreign), "someone else's");
            foreign.deleteFile();
        }
        EXPECT_EQ (expectEachWholeInOnePlace (destination), 0);
        EXPECT_FALSE (settings->getLibraryFolders().contains (destination));
        expectNoLeftovers (destination);
    }
}

TEST_F (SoundBankMoveTest, ACopyThatFailsItsCheckOrIsCanceledOrPausedIsHandled)
{
    // Every case here copies, so the test needs the second file system.
    varno::testing::TmpfsMount other (scratch / "other", "16m");
    if (! other.isMounted())
        GTEST_SKIP() << other.skipReason();
    const auto destination = other.folder().getChildFile ("Banks");
    struct Case
    {
        const char* what;
        MoveStep at;
        bool wentThrough;
        std::string error;
    };
    const Case cases[] = {
        { "a copy that does not match its original", MoveStep::copied, false, "does not match the original" },
        { "canceled after the first container was placed", MoveStep::placed, false, "" },
        { "paused, then resumed", MoveStep::checked, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MoveProgress progress;
        SoundBankMove move (*settings, bank(), destination);
        // Ensures that only the first container to reach step `c.at` is acted on.
        bool first = true;
        move.onStep = [&] (MoveStep step, const juce::File& container)
        {
            // `std::exchange` returns the old value of `first` and sets it to false, so only the
            // first matching call goes past this line.
            if (step != c.at || ! std::exchange (first, false))
                return;
            if (step == MoveStep::copied)
            {
                // A byte of the copy in the staging folder flips on its way to the disk.
                const auto staged = destination.getChildFile (installed::stagingFolderName)
                                        .findChildFiles (juce::File::findFiles, true, container.getFileName());
                // An `ASSERT` inside the lambda returns only from the lambda, not from the test.
                ASSERT_EQ (staged.size(), 1);
                auto bytes = varno::testing::readBytes (staged[0]);
                // Flipping one bit makes the staged copy differ from its original, so the check
                // that follows fails with "does not match the original".
                bytes[1000] ^= 1;
                varno::testing::writeBytes (staged[0], bytes);
            }
            else if (step == MoveStep::placed)
                progress.stop = true;
            else
            {
                // The move waits while `paused` is set; a detached thread clears the flag after
                // 200 ms, and the move must then finish.
                progress.paused = true;
                std::thread (
                    [&progress]
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (200));
                        progress.paused = false;
                    })
                    .detach();
            }
        };
        const auto outcome = move.run (progress);
        EXPECT_EQ (outcome.wentThrough(), c.wentThrough) << outcome.text;
        // `HasSubstr ("")` accepts any text, so only the failure case checks the wording.
        EXPECT_THAT (outcome.text.toStdString(), HasSubstr (c.error));
        EXPECT_EQ (expectEachWholeInOnePlace (destination), c.wentThrough ? names.size() : 0);
        expectNoLeftovers (destination);
        // The bank is moved back so that the next case starts from the library.
        if (c.wentThrough)
        {
            ASSERT_TRUE (SoundBankMove (*settings, SoundBankMove::containersIn (destination), library)
                             .run (progress)
                             .wentThrough());
        }
    }
}

TEST_F (SoundBankMoveTest, AFullDiskEndsTheMoveWithTheBankWhereItWas)
{
    // A 1 MB tmpfs, small enough for one 1200 KiB container to be refused outright.
    varno::testing::TmpfsMount small (scratch / "small", "1m");
    if (! small.isMounted())
        GTEST_SKIP() << small.skipReason();
    const auto destination = small.folder().getChildFile ("Banks");

    // Too large from the start: refused before anything is written.
    varno::testing::writeBytes (library.getChildFile ("Strings Huge.zyb"), containerBytes (1200 * 1024, 9));
    MoveProgress progress;
    auto outcome = SoundBankMove (*settings, { library.getChildFile ("Strings Huge.zyb") }, destination).run (progress);
    EXPECT_THAT (outcome.text.toStdString(),
                 HasSubstr ("Not enough space at " + destination.getFullPathName().toStdString() + " required: 1 MB"));
    // Removed so that it is not part of the bank in the second half of the test.
    ASSERT_TRUE (library.getChildFile ("Strings Huge.zyb").deleteFile());

    // The disk fills up while the second container is copied (another program writes to it).
    SoundBankMove move (*settings, bank(), destination);
    // When a container has been placed, the volume is filled to within 4096 bytes of full. The
    // `exists` check makes this happen only once, so copying the second container runs out of
    // space.
    move.onStep = [&] (MoveStep step, const juce::File&)
    {
        if (step == MoveStep::placed && ! small.folder().getChildFile ("filler").exists())
            varno::testing::writeBytes (
                small.folder().getChildFile ("filler"),
                std::string (static_cast<size_t> (destination.getBytesFreeOnVolume() - 4096), 'f'));
    };
    outcome = move.run (progress);
    EXPECT_TRUE (outcome.failed());
    // The text is the system's own message for a full disk.
    EXPECT_THAT (outcome.text.toStdString(), HasSubstr ("No space left on device"));
    // The rollback brings the placed container back to the library.
    EXPECT_EQ (expectEachWholeInOnePlace (destination), 0);
    expectNoLeftovers (destination);
    // The destination never became a library folder.
    EXPECT_FALSE (settings->getLibraryFolders().contains (destination));
}

TEST_F (SoundBankMoveTest, AMoveKilledAtAnyStepIsFinishedOrUndoneAtTheNextStart)
{
    // The rename cases run even when the mount fails; only the copy cases are skipped then.
    varno::testing::TmpfsMount other (scratch / "other", "16m");
    struct Case
    {
        const char* step;
        bool acrossFileSystems;
        bool finished; // else undone
    };
    // Up to `placed` the move is undone, and from `switched` on it is finished. That is the point
    // at which the library lists the destination.
    const Case cases[] = {
        { "copied", true, false }, { "checked", true, false }, { "placed", true, false },   { "switched", true, true },
        { "deleted", true, true }, { "placed", false, false }, { "switched", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.step) + (c.acrossFileSystems ? " (copies)" : " (renames)"));
        if (c.acrossFileSystems && ! other.isMounted())
        {
            std::cout << "moves across file systems are skipped: " << other.skipReason() << "\n";
            continue;
        }
        const auto destination = (c.acrossFileSystems ? other.folder() : sameVolume).getChildFile ("Banks");

        // `PRODUCTS_MOVE_CHILD` gives the path of the program the child runs. Its arguments are
        // the settings folder, the step name, the destination and each container.
        static std::string program = PRODUCTS_MOVE_CHILD;
        std::vector<std::string> words{ program, (scratch / "settings").getFullPathName().toStdString(), c.step,
                                        destination.getFullPathName().toStdString() };
        for (const auto& file : bank())
            words.push_back (file.getFullPathName().toStdString());
        std::vector<char*> argv;
        // `argv` needs non-const `char*`; the pointers point into `words`, which outlives the
        // spawn.
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
        const auto output = scratch / "child-output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child's standard error goes to a file, which is shown when the step is never
        // reached.
        posix_spawn_file_actions_addopen (&actions, 2, output.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = -1;
        const auto failed = posix_spawn (&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_EQ (failed, 0);
        int status = 0;
        // With `WUNTRACED`, `waitpid` also returns when the child stops. The test takes a stopped
        // child to mean that it reached its step, and an exit to mean that it did not.
        ASSERT_EQ (waitpid (child, &status, WUNTRACED), child);
        const bool reached = WIFSTOPPED (status);
        // The child is killed and reaped before the assertion, so no child is left running even
        // when the assertion fails.
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
        ASSERT_TRUE (reached) << "the move ended before its step:\n" << output.loadFileAsString();

        // Whole in one place or the other (or both), before anything is mended.
        for (const auto& name : names)
            EXPECT_TRUE (intact (library.getChildFile (name)) || intact (destination.getChildFile (name))) << name;

        // A fresh `AppSettings`, read from the saved file just as a new session would read it.
        AppSettings atStart (std::make_shared<juce::PropertiesFile> (options()));
        finishInterruptedMoves (atStart);
        EXPECT_EQ (expectEachWholeInOnePlace (destination), c.finished ? names.size() : 0);
        expectNoLeftovers (destination);
        EXPECT_EQ (listedFolder(), c.finished ? destination : library);

        // A finished move is moved back so that the next case starts from the library.
        if (c.finished)
        {
            MoveProgress progress;
            ASSERT_TRUE (SoundBankMove (atStart, SoundBankMove::containersIn (destination), library)
                             .run (progress)
                             .wentThrough());
        }
    }
}
} // namespace varno::products::testing
