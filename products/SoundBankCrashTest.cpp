// Installs cut short by a crash: a session of the product operations in a process of its own
// (products_install_child) is killed with SIGKILL during the download, the extraction and the
// integrity check of a sound bank. A new session over the same folders must then finish the install
// through the page's usual calls, never list a cut-short or unchecked container as installed, fetch
// only the rest of the archive, and leave no temporary or staging file behind.

#include "products/test/ProductFixture.h"
#include "transfer/IntegrityCheck.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace varno::products::testing
{
using ::testing::ElementsAre;

namespace
{
class SoundBankCrashTest : public ProductFixture
{
protected:
    ~SoundBankCrashTest() override { killChild(); }

    /** Starts a session in a process of its own that installs `product` and stops itself at
        `stopAt` ("extraction", "check" or "none", see products/test/InstallChild.cpp). */
    void startChild (const char* stopAt, const juce::String& product)
    {
        static std::string program = PRODUCTS_INSTALL_CHILD;
        std::string folder = scratch.get().getFullPathName().toStdString(), stage = stopAt,
                    json = product.toStdString();
        std::vector<char*> argv{ program.data(), folder.data(), stage.data(), json.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, childOutput.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        const auto failed = posix_spawn (&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_EQ (failed, 0) << "cannot start " << program;
    }

    /** Waits until the child has stopped itself, or (with `until`) until that holds while the child
        runs. False, with the child's output, when it ended first or nothing happened in time. */
    ::testing::AssertionResult waitForChild (std::function<bool()> until = {})
    {
        for (int waited = 0; waited < 60000; waited += 10)
        {
            int status = 0;
            const auto changed = waitpid (child, &status, WNOHANG | WUNTRACED);
            if (changed == child && WIFSTOPPED (status))
                return ::testing::AssertionSuccess();
            if (changed == child)
            {
                child = -1;
                return ::testing::AssertionFailure() << "the session ended before it was killed:\n"
                                                     << childOutput.loadFileAsString();
            }
            if (until && until())
                return ::testing::AssertionSuccess();
            juce::Thread::sleep (10);
        }
        return ::testing::AssertionFailure() << "the session never reached its stage:\n"
                                             << childOutput.loadFileAsString();
    }

    void killChild()
    {
        if (child <= 0)
            return;
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
        child = -1;
    }

    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }

    /** Every container in the folder and below it, hidden folders included. */
    static juce::Array<juce::File> containersBelow (const juce::File& folder, const juce::String& pattern = "*.zyb")
    {
        return folder.findChildFiles (juce::File::findFiles, true, pattern);
    }

    void expectEveryContainerIntact()
    {
        for (const auto& container : containersBelow (installFolder))
        {
            std::atomic<bool> stop{ false };
            std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
            EXPECT_EQ (transfer::checkContainerIntegrity (container, stop, progress, speed),
                       transfer::IntegrityOutcome::intact)
                << container.getFullPathName();
        }
    }

    /** The archive was fetched, by the requests after the first `requestsBefore`, from where the
        killed session's copy ended (`kept` bytes), never from its start. */
    void expectFetchedFrom (size_t requestsBefore, juce::int64 kept)
    {
        const auto requests = files->requests();
        int fetches = 0;
        for (auto r = requests.begin() + static_cast<std::ptrdiff_t> (requestsBefore); r != requests.end(); ++r)
        {
            if (r->method != "GET")
                continue;
            ++fetches;
            EXPECT_EQ (r->range, "bytes=" + std::to_string (kept) + "-");
        }
        EXPECT_GE (fetches, 1);
    }

    pid_t child = -1;
    juce::File childOutput = scratch / "child-output.txt";
};
} // namespace

TEST_F (SoundBankCrashTest, AnInstallKilledInAnyStageIsFinishedByTheNextSession)
{
    constexpr int containerBody = 3 * 1024 * 1024;
    struct Case
    {
        const char* stage;
        juce::int64 id;
        const char* container;
    };
    const Case cases[] = { { "download", 71, "Felt Piano.zyb" },
                           { "extraction", 72, "Upright Piano.zyb" },
                           { "check", 73, "Grand Piano.zyb" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        const auto archiveName =
            juce::String (c.container).removeCharacters (" ").replace (".zyb", ".rar").toStdString();
        serveArchive (archiveName, { c.container }, containerBody, {}, static_cast<int> (c.id));
        const auto product = soundBank (c.id, c.container, { c.container }, archiveName);
        const auto served = this->served.getChildFile (archiveName);

        // The session in this process ends first: the other one is the only session until the
        // restart below (ending a session empties the temporary folder it would share).
        ops->close();
        ops.reset();
        const bool duringDownload = juce::String (c.stage) == "download";
        files->bytesPerSecond = duringDownload ? 256 * 1024 : 0;
        startChild (duringDownload ? "none" : c.stage, product);
        const auto partial = [&]
        {
            const auto found = tempFolder().findChildFiles (juce::File::findFiles, false);
            return found.size() == 1 ? found.getFirst() : juce::File();
        };
        ASSERT_TRUE (waitForChild ([&] { return duringDownload && partial().getSize() > 64 * 1024; }));
        killChild();
        files->bytesPerSecond = 0;

        // What the killed session left: part of the archive, or all of it and (killed while
        // extracting) a container cut short at 1 MiB.
        const auto kept = partial().getSize();
        if (duringDownload)
            EXPECT_LT (kept, served.getSize());
        else
            EXPECT_EQ (kept, served.getSize());
        if (juce::String (c.stage) == "extraction")
        {
            const auto stubs = containersBelow (installFolder, c.container);
            ASSERT_EQ (stubs.size(), 1);
            EXPECT_EQ (stubs.getFirst().getSize(), 1 << 20);
        }
        // The server records a request once it has ended: the killed session's own fetch first.
        ASSERT_TRUE (waitFor (
            [&]
            {
                for (const auto& r : files->requests())
                    if (r.method == "GET" && r.path == "/files/" + archiveName)
                        return true;
                return false;
            }));
        const auto requestsBefore = files->requests().size();

        // The next session: the page lists its products, which carries the install on. The
        // carried-on install waits at its check until that listing has answered, which must see
        // the bank not installed yet however fast the rest of the install runs.
        auto listed = std::make_shared<std::atomic<bool>> (false);
        onStage = [listed] (const Job& job)
        {
            if (job.getStatus() == JobStatus::CheckingIntegrity)
                while (! listed->load() && ! job.stopRequested())
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
        };
        restart();
        page.clear();
        EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + product + "]"), true),
                   "[{\"id\": " + juce::String (c.id)
                       + ", \"path\": \"\", \"installed\": false, \"version\": \"0.0.0\"}]");
        listed->store (true);
        EXPECT_TRUE (ops->hasJobs());
        ASSERT_TRUE (waitUntilIdle (60000));
        const auto installed = installFolder.getChildFile (c.container);
        EXPECT_THAT (page.notifications(),
                     ElementsAre ("[\"notify\", {\"type\": \"installSuccess\", \"id_product\": " + std::to_string (c.id)
                                  + ", \"path\": \"" + installed.getFullPathName().toStdString() + "\"}]"));
        EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + product + "]"), true),
                   "[{\"id\": " + juce::String (c.id) + ", \"path\": \"" + installed.getFullPathName()
                       + "\", \"installed\": true, \"version\": \"0.0.0\"}]");

        expectEveryContainerIntact();
        EXPECT_EQ (installed.getSize(), containerBody + 24);
        expectFetchedFrom (requestsBefore, kept);

        EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (installFolder.getChildFile (".varno-staging").exists());
    }
}
} // namespace varno::products::testing
