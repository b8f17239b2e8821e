// `tavik-tool install` and `tavik-tool verify` as administrators script them: the built program
// against a local file server serving archives made by rar, over the settings of this test's home.

#include "base/JsonReader.h"
#include "installed/LibraryIndex.h"
#include "settings/AppSettings.h"
#include "products/test/ProductFixture.h"
#include "testing/SilentServer.h"
#include "testing/StandInLogin.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the tool inherits this process's environment, including a
// DBUS_SYSTEM_BUS_ADDRESS one test sets just before spawning.
extern char** environ;

namespace
{
using varno::products::testing::containerBytes;
using varno::FileServer;
using varno::products::testing::makeRar;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::SilentServer;
using varno::testing::writeBytes;

/** Where a run's standard output and error stream go: files, or a terminal (a pseudo-terminal the
    test reads) for the error stream or for both. */
enum class Streams
{
    files,
    errorOnTerminal,
    bothOnTerminal
};

/** A run of the built tavik-tool, its streams as `streams` says. Ended (SIGKILL) when still running
    as the object goes. */
class ToolRun
{
public:
    ToolRun (std::vector<std::string> arguments, const juce::File& folder, Streams streams = Streams::files)
        : outputFile (folder.getChildFile ("tool.out")), errorFile (folder.getChildFile ("tool.err"))
    {
        // Both terminal modes put the error stream on the pseudo-terminal; they differ only in
        // where standard output goes.
        const bool errorOnTerminal = streams != Streams::files;
        // argv[0] is also the path given to posix_spawn, which does not search PATH, so the
        // program path must be usable as it stands.
        arguments.insert (arguments.begin(), TAVIK_TOOL_PROGRAM);
        // The pointers point into `arguments`, which lives until the constructor returns, after
        // posix_spawn has copied them.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard input is /dev/null, so a run that tries to read input gets end of file instead
        // of waiting.
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        int terminal = -1;
        // If openpty fails, the run falls back to the files branch, and terminal() then stays
        // empty.
        if (errorOnTerminal && ::openpty (&terminalReader, &terminal, nullptr, nullptr, nullptr) == 0)
        {
            if (streams == Streams::bothOnTerminal)
                posix_spawn_file_actions_adddup2 (&actions, terminal, 1);
            else
                posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2 (&actions, terminal, 2);
            // The child gets no copy of the reading side, so the test holds the only one.
            posix_spawn_file_actions_addclose (&actions, terminalReader);
        }
        else
        {
            posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        // On a failed spawn pid becomes -1: started() is false, the destructor kills nothing, and
        // wait() returns notEnded.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        // The parent's copy of the terminal side is closed so reads end with an error once the
        // child's copies are gone; otherwise the reader thread would block for ever.
        if (terminal >= 0)
            ::close (terminal);
        if (terminalReader >= 0)
            reader = std::thread (
                [this]
                {
                    char buffer[4096];
                    for (;;)
                    {
                        const auto got = ::read (terminalReader, buffer, sizeof (buffer));
                        if (got <= 0)
                            break; // EIO once the program and its terminal are gone
                        const std::lock_guard<std::mutex> lock (terminalLock);
                        terminalText.append (buffer, static_cast<size_t> (got));
                    }
                });
    }

    ~ToolRun()
    {
        // Only a program still running is killed. A status already collected means the pid may
        // have been reused, so no signal is sent.
        if (pid > 0 && status == notEnded)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
        // Joined after the kill: the reader's read only fails once the child is gone.
        if (reader.joinable())
            reader.join();
        if (terminalReader >= 0)
            ::close (terminalReader);
    }

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    void interrupt() const { ::kill (pid, SIGINT); }
    void terminate() const { ::kill (pid, SIGTERM); }

    /** The exit status once the program has ended, waiting at most `timeout`; nothing while it
        still runs then. */
    std::optional<int> waitWithin (std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (status == notEnded && std::chrono::steady_clock::now() < end)
        {
            int raw = 0;
            // Checks without blocking, then sleeps 20 ms, so the wait lasts about `timeout` even
            // when the program never ends.
            if (::waitpid (pid, &raw, WNOHANG) == pid)
                status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        if (status == notEnded)
            return std::nullopt;
        // Joined only once the program has ended, so everything it wrote to the terminal is in
        // terminalText when the status is returned.
        if (reader.joinable())
            reader.join();
        return status;
    }

    /** The exit status (128 + the signal for a program a signal ended). */
    int wait()
    {
        int raw = 0;
        // If waitpid fails (no child, pid -1), the loop ends with status still notEnded.
        while (status == notEnded && ::waitpid (pid, &raw, 0) == pid)
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
        if (reader.joinable())
            reader.join();
        return status;
    }

    std::string output() const { return readBytes (outputFile); }
    std::string errors() const { return readBytes (errorFile); }
    std::string terminal() const
    {
        const std::lock_guard<std::mutex> lock (terminalLock);
        return terminalText;
    }

    /** The standard output's lines, each parsed as JSON (a line that is no JSON fails the test). */
    std::vector<juce::var> messages() const
    {
        std::vector<juce::var> result;
        // Parses the output file. In bothOnTerminal mode standard output goes to the terminal, so
        // this file holds nothing from the run.
        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (output().c_str())))
        {
            if (line.isEmpty())
                continue;
            juce::var message;
            EXPECT_NO_THROW (message = varno::readJson (line)) << "not a JSON line: " << line;
            // Each message must be a two-element array: a name such as "notify" or
            // "setDownloadData", then its payload.
            EXPECT_TRUE (message.isArray() && message.size() == 2) << line;
            result.push_back (message);
        }
        return result;
    }

private:
    static constexpr int notEnded = -1;
    juce::File outputFile, errorFile;
    pid_t pid = -1;
    int status = notEnded;
    int terminalReader = -1;
    std::thread reader;
    mutable std::mutex terminalLock;
    std::string terminalText;
};

/** The "notify" payloads among the messages. */
std::vector<juce::var> notifications (const std::vector<juce::var>& messages)
{
    std::vector<juce::var> result;
    for (const auto& message : messages)
        if (message[0].toString() == "notify")
            result.push_back (message[1]);
    return result;
}

// Polls every 10 ms and gives up after timeoutMs, 20 s by default. The condition is checked once
// more before each timeout test, so a late success still counts.
bool eventually (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

/** The user's settings (in this test process's home, which the tool shares) with an install folder
    and a temporary folder of the test's own; a served archive of containers; product files. */
class ProductCommandsTest : public ::testing::Test
{
protected:
    ProductCommandsTest()
    {
        // The served folder must exist before the server is started on it below.
        served.createDirectory();
        // Written to the same settings file the tool reads, so each spawned run starts from this
        // install folder and temporary folder.
        juce::PropertiesFile properties (varno::settingsFileOptions());
        varno::AppSettings settings (&properties);
        settings.setInstallFolder (installFolder);
        settings.setTmpFolder (tmpFolder);
        properties.saveIfNeeded();
        files = std::make_unique<FileServer> (served, "/files/");
        files->start();
    }

    // The next test makes folders of the same names afresh: what the runs of this one recorded of
    // them would make them look like folders whose drive went away.
    ~ProductCommandsTest() override
    {
        // Runs after every test in this fixture and its subclass, for the two install folders the
        // tests use.
        for (const auto& folder : { installFolder, scratch / "other install" })
            varno::installed::forgetFolderIndex (folder);
    }

    /** Serves "bank.rar" holding the named containers of `bodySize` bytes of body each. */
    void serveBank (const juce::StringArray& names, int bodySize)
    {
        juce::Array<juce::File> containers;
        // Seeds count up from 1 in the order given, so the first name's bytes equal containerBytes
        // (bodySize, 1) and the second's containerBytes (bodySize, 2), as the tests compare.
        int seed = 1;
        for (const auto& name : names)
        {
            const auto container = (scratch / "source").getChildFile (name);
            writeBytes (container, containerBytes (bodySize, seed++));
            containers.add (container);
        }
        // ASSERT_TRUE only leaves this helper, so a failed archive ends serveBank, not the calling
        // test.
        ASSERT_TRUE (makeRar (served.getChildFile ("bank.rar"), containers));
    }

    /** Writes a product object (what the page hands to clientDownload) and returns its file. */
    juce::File productFile (const juce::StringArray& names, const juce::String& extraMembers = {})
    {
        juce::StringArray entries;
        for (int i = 0; i < names.size(); ++i)
            entries.add ("{\"name\": \"" + names[i] + "\", \"size\": 100000"
                         + (i == 0 ? ", \"link\": \"" + juce::String (files->url ("bank.rar")) + "\"" : juce::String())
                         + extraMembers + "}");
        const auto file = scratch / "bank.json";
        // The id 4711 and the name "Glass Bank" are the values the expectations and
        // partialDownload() rely on.
        file.replaceWithText ("{\"type\": \"sound\", \"id\": 4711, \"name\": \"Glass Bank\", \"version\": \"1.0.0\", "
                              "\"files\": ["
                              + entries.joinIntoString (", ") + "]}");
        return file;
    }

    // The name joins the product id and the archive's file name: 4711 and "bank.rar".
    juce::File partialDownload() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder/4711-bank.rar"); }

    static std::string path (const juce::File& file) { return file.getFullPathName().toStdString(); }

    ScratchFolder scratch{ "product-commands" };
    juce::File served = scratch / "served";
    juce::File installFolder = scratch / "install";
    juce::File tmpFolder = scratch / "tmp";
    std::unique_ptr<FileServer> files;
};

TEST_F (ProductCommandsTest, InstallEndsInstalledAndPrintsThePageMessagesAsJsonLines)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    // A member the operations do not know (patch updates) is passed on with the product.
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" }, ", \"patches\": []");
    // Never created here; it exists afterwards only if the install wrote into it.
    const auto elsewhere = scratch / "other install";

    // The option before the product file: options go anywhere after the command.
    ToolRun run ({ "install", "--install-folder", path (elsewhere), path (product) }, scratch.get());
    // Options go after the command, and the product file comes last here.
    ASSERT_EQ (run.wait(), 0) << run.errors();

    EXPECT_EQ (readBytes (elsewhere.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
    EXPECT_EQ (readBytes (elsewhere.getChildFile ("glass-b.zyb")), containerBytes (100000, 2));
    // The user's install folder was not touched, because the option replaced it for this run.
    EXPECT_FALSE (installFolder.getChildFile ("glass-a.zyb").exists());
    EXPECT_FALSE (partialDownload().exists());
    // Standard error is a file here, so no progress line is expected on it.
    EXPECT_EQ (run.errors(), "") << "nothing on a non-terminal error stream when all goes well";

    const auto messages = run.messages();
    const auto notified = notifications (messages);
    ASSERT_EQ (notified.size(), 1u) << run.output();
    EXPECT_EQ (notified[0]["type"].toString(), "installSuccess");
    EXPECT_EQ (static_cast<juce::int64> (notified[0]["id_product"]), 4711);
    EXPECT_EQ (notified[0]["path"].toString(), elsewhere.getChildFile ("glass-a.zyb").getFullPathName());
    ASSERT_FALSE (messages.empty());
    // The last message is setDownloadData with no jobs left.
    EXPECT_EQ (juce::JSON::toString (messages.back(), true), "[\"setDownloadData\", []]");

    // The install folder was replaced for that run only: the settings still name the user's own.
    juce::PropertiesFile properties (varno::settingsFileOptions());
    // Read from the settings file after the run, so an install folder the run had written back
    // would show here.
    EXPECT_EQ (varno::AppSettings (&properties).getInstallFolder(), installFolder);
}

TEST_F (ProductCommandsTest, WithoutNetworkInstallComesFromSourcesOrNamesWhatItCouldNotFind)
{
    serveBank ({ "glass-a.zyb" }, 100000);
    const auto archive = readBytes (served.getChildFile ("bank.rar"));
    // The store's link leads nowhere: nothing listens on that port. It is tried for a second
    // (--retry-window), not for the two minutes an outage is waited out.
    const auto product = productFile ({ "glass-a.zyb" }, ", \"archiveSize\": " + juce::String (archive.size()));
    product.replaceWithText (
        product.loadFileAsString().replace (juce::String (files->url ("bank.rar")), "http://127.0.0.1:1/bank.rar"));
    const auto empty = scratch / "empty", usb = scratch / "usb";
    empty.createDirectory();
    usb.createDirectory();

    {
        ToolRun run (
            { "install", path (product), "--source", path (empty), "--source", path (usb), "--retry-window", "1" },
            scratch.get());
        // Both sources are named in the order given, and nothing is left in the install or
        // temporary folders.
        ASSERT_EQ (run.wait(), 1);
        EXPECT_NE (run.errors().find ("Cannot find bank.rar (" + std::to_string (archive.size())
                                      + " bytes) in the local sources " + path (empty) + ", " + path (usb)),
                   std::string::npos)
            << run.errors();
        EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (
            tmpFolder.getChildFile ("VarnoTavikTempFolder").getNumberOfChildFiles (juce::File::findFilesAndDirectories),
            0);
    }

    // Found in the second --source folder after the first, which is empty.
    writeBytes (usb.getChildFile ("bank.rar"), archive);
    {
        ToolRun run (
            { "install", path (product), "--source", path (empty), "--source", path (usb), "--retry-window", "1" },
            scratch.get());
        ASSERT_EQ (run.wait(), 0) << run.errors();
        EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
        // The archive is read in place; the source keeps it unchanged.
        EXPECT_EQ (readBytes (usb.getChildFile ("bank.rar")), archive);
        EXPECT_FALSE (partialDownload().exists());
    }
    // Removed so the mirror run that follows has to install it again.
    installFolder.getChildFile ("glass-a.zyb").deleteFile();

    // The same archive from a studio mirror, the sources left out.
    {
        // The mirror is the server's base address; the store's link still points at port 1.
        ToolRun run ({ "install", path (product), "--mirror", files->url(), "--retry-window", "1" }, scratch.get());
        ASSERT_EQ (run.wait(), 0) << run.errors();
        EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
    }

    // Sources and mirror were for those runs only.
    juce::PropertiesFile properties (varno::settingsFileOptions());
    // Neither key is in the settings file, so the options were not saved.
    EXPECT_FALSE (properties.containsKey ("LocalSources") || properties.containsKey ("MirrorUrl"));

    // Each bad option exits with 2 (usage), and its message starts with the option's name followed
    // by " needs".
    for (const auto& wrong : std::vector<std::vector<std::string>>{ { "--source", path (scratch / "nowhere") },
                                                                    { "--mirror", "file:///srv/archives" } })
    {
        auto arguments = wrong;
        arguments.insert (arguments.begin(), { "install", path (product) });
        ToolRun run (arguments, scratch.get());
        // One case is a folder that does not exist, the other a file: address.
        EXPECT_EQ (run.wait(), 2) << wrong[0];
        EXPECT_NE (run.errors().find (wrong[0] + " needs"), std::string::npos) << run.errors();
    }
}

TEST_F (ProductCommandsTest, VerifyExitsZeroOnlyForAnIntactInstalledBank)
{
    // The product file is written without a served archive, since verify fetches nothing.
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    struct Case
    {
        const char* what;
        bool damageB, removeB;
        int status;
        const char* notified;  // the notification type, "" for none
        std::string errorLine; // what the error stream must hold
    };
    // "Missing" is reported by the tool before any check and ends without a notification;
    // "damaged" comes from the check itself, as checkError.
    const Case cases[] = {
        { "intact", false, false, 0, "checkSuccess", "" },
        { "damaged", true, false, 1, "checkError",
          "tavik-tool: Glass Bank integrity check has failed: Integrity Error file: "
              + path (installFolder.getChildFile ("glass-b.zyb")) },
        { "one container missing", false, true, 1, "",
          "tavik-tool: Glass Bank is not installed in " + path (installFolder) + ": missing glass-b.zyb" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both containers are rewritten for every case, so the damage or deletion of one case does
        // not carry into the next.
        writeBytes (installFolder.getChildFile ("glass-a.zyb"), containerBytes (5000, 1));
        auto b = containerBytes (5000, 2);
        // Flips the lowest bit of byte 200 of glass-b.zyb, so the size stays the same and only the
        // content differs.
        if (c.damageB)
            b[200] = static_cast<char> (b[200] ^ 0x01);
        writeBytes (installFolder.getChildFile ("glass-b.zyb"), b);
        if (c.removeB)
            installFolder.getChildFile ("glass-b.zyb").deleteFile();

        ToolRun run ({ "verify", path (product) }, scratch.get());
        EXPECT_EQ (run.wait(), c.status) << run.errors();
        const auto notified = notifications (run.messages());
        // An empty notified string marks the case where no notification is expected.
        if (*c.notified == 0)
        {
            EXPECT_TRUE (notified.empty()) << run.output();
        }
        else
        {
            ASSERT_EQ (notified.size(), 1u) << run.output();
            EXPECT_EQ (notified[0]["type"].toString(), c.notified);
        }
        // The error stream holds exactly the expected line and its newline, or nothing at all.
        EXPECT_EQ (run.errors(), c.errorLine.empty() ? "" : c.errorLine + "\n");
    }
}

// pause-all and resume-all reach the jobs another program runs: the install in another tavik-tool
// run waits paused with its partial download kept, and ends installed once resumed.
TEST_F (ProductCommandsTest, PauseAllAndResumeAllReachAnInstallInAnotherProcess)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    constexpr juce::int64 heldAt = 60000;
    // The test waits for the partial download to reach heldAt bytes, and later sets holdAt back to
    // -1 before expecting the install to finish.
    files->holdAt = heldAt;
    const auto runFolder = [&] (const char* name)
    {
        const auto folder = scratch / name;
        folder.createDirectory();
        return folder;
    };

    // The error stream goes to a terminal so the job's progress line can be read through
    // terminal().
    ToolRun install ({ "install", path (product) }, runFolder ("install-run"), Streams::errorOnTerminal);
    ASSERT_TRUE (install.started());
    ASSERT_TRUE (eventually ([&] { return partialDownload().getSize() == heldAt; }));
    // The pause and resume runs name this pid in their output.
    const auto installPid = std::to_string (install.processId());

    // Each run gets its own folder, so its tool.out and tool.err do not overwrite the install
    // run's.
    ToolRun pause ({ "pause-all" }, runFolder ("pause-run"));
    ASSERT_EQ (pause.wait(), 0) << pause.errors();
    EXPECT_EQ (pause.output(), "Asked process " + installPid + " to pause its running jobs\n");
    // The job's line tells once its worker has stopped; the partial download stays.
    ASSERT_TRUE (
        eventually ([&] { return install.terminal().find ("(paused; resume-all resumes it)") != std::string::npos; }))
        << install.terminal();
    // The install run's standard output, still a file, shows the paused state in its messages.
    EXPECT_NE (install.output().find ("\"paused\": true"), std::string::npos) << install.output();
    EXPECT_EQ (partialDownload().getSize(), heldAt);

    files->holdAt = -1;
    ToolRun resume ({ "resume-all" }, runFolder ("resume-run"));
    ASSERT_EQ (resume.wait(), 0) << resume.errors();
    EXPECT_EQ (resume.output(), "Asked process " + installPid + " to resume its paused jobs\n");

    // Exit status 0, not 130: the pause did not end the run.
    ASSERT_EQ (install.wait(), 0) << install.terminal();
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-b.zyb")), containerBytes (100000, 2));
    // The resumed download asked for the rest only.
    const auto requests = files->requests();
    ASSERT_FALSE (requests.empty());
    // The last request's Range starts at heldAt, for example "bytes=60000-", so the bytes already
    // on disk were not fetched again.
    EXPECT_EQ (requests.back().range, "bytes=" + std::to_string (heldAt) + "-");

    // Nobody left to ask.
    ToolRun idle ({ "pause-all" }, runFolder ("idle-run"));
    ASSERT_EQ (idle.wait(), 0) << idle.errors();
    EXPECT_EQ (idle.output(), "No program runs a job\n");
}

TEST_F (ProductCommandsTest, CtrlCPausesTheDownloadAndTheSameCommandResumesIt)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    constexpr juce::int64 heldAt = 60000;
    files->holdAt = heldAt;

    {
        ToolRun run ({ "install", path (product) }, scratch.get(), Streams::errorOnTerminal);
        ASSERT_TRUE (run.started());
        ASSERT_TRUE (eventually ([&] { return partialDownload().getSize() == heldAt; }));
        // Waits until the progress line is on the terminal, so the interrupt reaches a running
        // download and not an earlier step.
        ASSERT_TRUE (eventually ([&] { return run.terminal().find ("Downloading") != std::string::npos; }));
        run.interrupt();
        // 130 is 128 plus SIGINT's number, the status expected for a paused run.
        EXPECT_EQ (run.wait(), 130);

        const auto terminal = run.terminal();
        EXPECT_NE (terminal.find ("Glass Bank  Downloading"), std::string::npos) << terminal;
        EXPECT_NE (terminal.find ("MiB/s"), std::string::npos) << terminal;
        EXPECT_NE (terminal.find (" left"), std::string::npos) << terminal;
        // The job's line ends on the pause.
        EXPECT_NE (terminal.find ("\rGlass Bank paused; the same command resumes it\033[K"), std::string::npos)
            << terminal;

        const auto messages = run.messages();
        // A paused run sends no notification; its last setDownloadData still lists the job as
        // Downloading and paused.
        EXPECT_TRUE (notifications (messages).empty()) << run.output();
        ASSERT_FALSE (messages.empty());
        const auto last = messages.back();
        EXPECT_EQ (last[0].toString(), "setDownloadData");
        ASSERT_EQ (last[1].size(), 1);
        EXPECT_EQ (last[1][0]["status"].toString(), "Downloading");
        EXPECT_TRUE (static_cast<bool> (last[1][0]["paused"]));
    }
    // The size is unchanged, so the pause removed nothing.
    EXPECT_EQ (partialDownload().getSize(), heldAt) << "the pause keeps the partial download";
    EXPECT_FALSE (installFolder.getChildFile ("glass-a.zyb").exists());

    files->holdAt = -1;
    ToolRun again ({ "install", path (product) }, scratch.get());
    ASSERT_EQ (again.wait(), 0) << again.errors();
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-b.zyb")), containerBytes (100000, 2));
    EXPECT_FALSE (partialDownload().exists());

    bool resumed = false;
    for (const auto& request : files->requests())
        resumed = resumed || request.range == "bytes=" + std::to_string (heldAt) + "-";
    EXPECT_TRUE (resumed) << "the second run asks only for the rest of the archive";
}

TEST_F (ProductCommandsTest, WithJsonOnOneTerminalTheMessagesScrollAboveTheProgressBar)
{
    serveBank ({ "glass-a.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb" });
    // Held at 30000 bytes, so the bar stays on screen while the messages build up.
    files->holdAt = 30000;

    // The JSON messages and the bar share one terminal here.
    ToolRun run ({ "install", path (product), "--json" }, scratch.get(), Streams::bothOnTerminal);
    ASSERT_TRUE (run.started());
    const auto count = [] (const std::string& text, const std::string& part)
    {
        size_t found = 0;
        for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
            ++found;
        return found;
    };
    // Several messages while the bar shows the download.
    ASSERT_TRUE (eventually (
        [&]
        {
            const auto text = run.terminal();
            // At least two bars and three messages, so messages have had to appear while a bar was
            // showing.
            return count (text, "Downloading  [") >= 2 && count (text, "[\"setDownloadData\"") >= 3;
        }));
    run.interrupt();
    EXPECT_EQ (run.wait(), 130);

    // What a line shows in the end is what follows its last carriage return: a message or the bar,
    // never both.
    for (auto line : juce::StringArray::fromTokens (juce::String::fromUTF8 (run.terminal().c_str()), "\n", ""))
    {
        // A \r at the very end would make the visible part empty, so trailing ones are dropped
        // first.
        line = line.trimCharactersAtEnd ("\r");
        const auto shown = line.fromLastOccurrenceOf ("\r", false, false);
        EXPECT_FALSE (shown.contains ("setDownloadData") && shown.contains ("MiB/s")) << line;
    }
}

/** A terminal as a person has it: a tmux server of the test's own (a new socket in `folder`) with
    one window of 160 columns running sh. Commands are typed into it and the screen read back. The server
    and everything running in it end with the object. */
class TmuxTerminal
{
public:
    explicit TmuxTerminal (const juce::File& folder)
        : socket (folder.getNonexistentChildFile ("tmux", ".socket").getFullPathName())
    {
        // -f /dev/null skips any tmux configuration. The window is 160 columns wide and 40 rows
        // high, so a long job line is not wrapped onto a second line.
        ok = tmux ({ "-f", "/dev/null", "new-session", "-d", "-x", "160", "-y", "40", "sh" });
    }

    /** Ends the server and waits until it no longer answers. */
    ~TmuxTerminal()
    {
        tmux ({ "kill-server" });
        // has-session keeps succeeding while the server still answers; the loop waits at most
        // about 10 s.
        for (int waited = 0; waited < 10000 && tmux ({ "has-session" }); waited += 50)
            juce::Thread::sleep (50);
    }

    /** Types `command` and Enter. */
    bool type (const juce::String& command)
    {
        // -l sends the text literally, so words like "Enter" in the command are typed as letters;
        // the Enter key is sent as its own call.
        return tmux ({ "send-keys", "-t", "0", "-l", command }) && tmux ({ "send-keys", "-t", "0", "Enter" });
    }

    /** The lines the window shows now, without trailing blanks. */
    juce::StringArray screen()
    {
        juce::String text;
        tmux ({ "capture-pane", "-p", "-t", "0" }, &text);
        auto lines = juce::StringArray::fromLines (text);
        for (auto& line : lines)
            line = line.trimEnd();
        return lines;
    }

    bool ok = false;

private:
    bool tmux (juce::StringArray arguments, juce::String* output = nullptr)
    {
        // Every call goes to this object's socket, so the tests never reach another tmux server.
        arguments.insert (0, socket);
        arguments.insert (0, "-S");
        arguments.insert (0, "tmux");
        juce::ChildProcess process;
        if (! process.start (arguments, juce::ChildProcess::wantStdOut))
            return false;
        const auto text = process.readAllProcessOutput();
        if (output != nullptr)
            *output = text;
        // Success means the tmux client ended within 10 s with exit code 0; the output is read
        // before waiting.
        return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
    }

    juce::String socket;
};

TEST_F (ProductCommandsTest, OnATerminalEachJobIsOneLineThatEndsOnItsFinalState)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    const auto missing = scratch / "missing.json";
    // Renamed to an archive the server does not have, so its request gets a 404.
    missing.replaceWithText (product.loadFileAsString().replace ("bank.rar", "gone.rar"));

    struct Case
    {
        const char* what;
        juce::File product;
        int status;
        const char* finalState; // a regular expression for the job's last line
    };
    const Case cases[] = {
        { "installed", product, 0, "Glass Bank installed, version 1\\.0\\.0, [0-9.]+ [KMG]B in [0-9]+\\.[0-9] s" },
        { "not installed", missing, 1, "Glass Bank not installed: .*CURL: .*404" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Emptied per case so the "installed" case really downloads and installs.
        installFolder.deleteRecursively();
        TmuxTerminal terminal (scratch.get());
        ASSERT_TRUE (terminal.ok) << "tmux did not start";
        ASSERT_TRUE (terminal.type ("clear; '" + juce::String (TAVIK_TOOL_PROGRAM) + "' install '"
                                    + c.product.getFullPathName() + "'; echo \"exit status $?\""));
        // The screen is cleared first: what the command shows starts on its first line.
        juce::StringArray shown;
        int end = -1;
        ASSERT_TRUE (eventually (
            [&]
            {
                shown = terminal.screen();
                // end keeps the index of the first line starting with "exit status ", which the
                // checks after the wait use.
                for (end = 0; end < shown.size(); ++end)
                    if (shown[end].startsWith ("exit status "))
                        return true;
                return false;
            }))
            << shown.joinIntoString ("\n");

        // The job's one line, then the exit status: no JSON, no bar left behind.
        EXPECT_EQ (shown[end], "exit status " + juce::String (c.status));
        // End index 1 means exactly one line before the status: the job's last state, with nothing
        // left over.
        ASSERT_EQ (end, 1) << shown.joinIntoString ("\n");
        EXPECT_TRUE (std::regex_match (shown[0].toStdString(), std::regex (c.finalState))) << shown[0];
        for (const auto& line : shown)
        {
            EXPECT_FALSE (line.contains ("setDownloadData") || line.contains ("notify")) << line;
            EXPECT_FALSE (line.contains (" left")) << line;
        }
    }
}

TEST_F (ProductCommandsTest, InstallKeepsTheMachineAwakeWhileItRuns)
{
    varno::testing::PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    varno::testing::StandInLoginManager logind (bus.address);
    ASSERT_TRUE (logind.ok);
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    files->holdAt = 60000;

    // The tool finds the system bus where the environment names it.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("DBUS_SYSTEM_BUS_ADDRESS", "\x01");
    setenv ("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toRawUTF8(), 1);
    ToolRun run ({ "install", path (product) }, scratch.get());
    // Restored right after the spawn: the tool already has its own copy of the environment.
    saved == "\x01" ? unsetenv ("DBUS_SYSTEM_BUS_ADDRESS") : setenv ("DBUS_SYSTEM_BUS_ADDRESS", saved.toRawUTF8(), 1);
    ASSERT_TRUE (run.started());

    ASSERT_TRUE (eventually ([&] { return ! logind.locks().empty(); })) << run.errors();
    const auto lock = logind.locks()[0];
    EXPECT_EQ (lock.what, "sleep:idle");
    EXPECT_EQ (lock.who, "Varno Tavik");
    EXPECT_EQ (lock.why, "Installing Glass Bank");
    EXPECT_EQ (lock.mode, "block");
    EXPECT_FALSE (lock.released) << "held while the download runs";

    files->holdAt = -1;
    ASSERT_EQ (run.wait(), 0) << run.errors();
    // Released once the run ends, and only this one lock was ever taken.
    EXPECT_TRUE (eventually ([&] { return logind.locks()[0].released; }));
    EXPECT_EQ (logind.locks().size(), 1u);
}

TEST_F (ProductCommandsTest, TheDownloadKeepsToTheSettingsSpeedLimitOrToMaxRate)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    const auto archiveSize = served.getChildFile ("bank.rar").getSize();
    constexpr double limitMiB = 0.01; // about 10 KiB a second
    // 0.01 MiB a second is 10485.76 bytes a second.
    constexpr double bytesPerSecond = limitMiB * 1024 * 1024;

    struct Case
    {
        const char* what;
        double settingsLimit;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        { "the settings' limit", limitMiB, {} },
        { "--max-rate over no limit in the settings", 0.0, { "--max-rate", "0.01" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Deleted so each case's received bytes count from zero.
        partialDownload().deleteFile();
        {
            juce::PropertiesFile properties (varno::settingsFileOptions());
            // The first case sets the limit in the settings; the second sets none there and passes
            // it with --max-rate.
            varno::AppSettings (&properties).setMaxDownloadRate (c.settingsLimit);
            properties.saveIfNeeded();
        }

        auto arguments = c.options;
        arguments.insert (arguments.begin(), { "install", path (product) });
        const auto started = std::chrono::steady_clock::now();
        ToolRun run (arguments, scratch.get());
        ASSERT_TRUE (eventually ([&] { return partialDownload().getSize() > 0; }));
        // About a second of download before the amount is measured.
        std::this_thread::sleep_for (std::chrono::seconds (1));
        // Read the size before the time: the bound then holds however late this thread runs.
        const auto received = partialDownload().getSize();
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        EXPECT_LT (received, archiveSize);
        // The bound allows 16384 bytes above the rate. For example, 1.5 s gives 15728.64 + 16384 ≈
        // 32113 bytes at most.
        EXPECT_LE (static_cast<double> (received), bytesPerSecond * elapsed + 16384.0)
            << received << " bytes in " << elapsed << " s";

        run.interrupt();
        // Each run is interrupted once measured, since the download would otherwise take much
        // longer.
        EXPECT_EQ (run.wait(), 130) << run.errors();
    }
}

TEST_F (ProductCommandsTest, AnApplicationCountsAsInstalledOnlyWhenItsInstallerRan)
{
    const auto marker = scratch / "installer-ran";
    // The served "installer" records that it ran by writing its arguments to the marker file.
    writeBytes (served.getChildFile ("Setup.sh"),
                "#!/bin/sh\necho \"$@\" > '" + marker.getFullPathName().toStdString() + "'\n");
    const auto product = scratch / "app.json";
    product.replaceWithText ("{\"type\": \"soft\", \"id\": 12, \"name\": \"Kelvra\", \"version\": \"2.0\", "
                             "\"files\": [{\"os\": \"linux-x64\", \"link\": \""
                             + juce::String (files->url ("Setup.sh")) + "\"}]}");
    // The tool's error message names this path as the place of the installer it handed over.
    const auto handedOver = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Setup.sh");

    struct Case
    {
        bool autoInstall;
        int status;
        std::string errorLine;
    };
    const Case cases[] = {
        { true, 0, "" },
        { false, 1,
          "tavik-tool: Kelvra was not installed: automatic installation is off in the preferences; its installer "
          "is "
              + path (handedOver) + "\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.autoInstall ? "automatic installation" : "no automatic installation");
        marker.deleteFile();
        {
            juce::PropertiesFile properties (varno::settingsFileOptions());
            varno::AppSettings (&properties).setAutoInstall (c.autoInstall);
            properties.saveIfNeeded();
        }

        ToolRun run ({ "install", path (product) }, scratch.get());
        EXPECT_EQ (run.wait(), c.status);
        EXPECT_EQ (run.errors(), c.errorLine);
        // The installer runs only with automatic installation on, yet the page gets installSuccess
        // in both cases.
        EXPECT_EQ (marker.existsAsFile(), c.autoInstall);
        const auto notified = notifications (run.messages());
        ASSERT_EQ (notified.size(), 1u) << run.output();
        EXPECT_EQ (notified[0]["type"].toString(), "installSuccess") << "the page hears what it always hears";
    }
    handedOver.deleteFile();
}

TEST_F (ProductCommandsTest, AProductFileThatIsNoProductIsAClearError)
{
    struct Case
    {
        const char* command;
        const char* content; // nullptr: no such file
        std::string errorLine;
    };
    const auto file = path (scratch / "bank.json");
    // The toolkit's parser recurses once per level: nested this deep, it would overflow the stack.
    const std::string deep (200000, '[');
    // The same depth inside a product object's member, so the limit also applies below the top
    // level.
    const auto deepFiles = "{\"type\": \"sound\", \"id\": 7, \"name\": \"X\", \"files\": " + deep;
    const Case cases[] = {
        { "install", nullptr, "tavik-tool: no such file: " + file },
        { "install", "{\"type\": \"sound\", \"id\": ", "tavik-tool: " + file + ": not valid JSON: " },
        { "install", deep.c_str(), "tavik-tool: " + file + ": not valid JSON: nested deeper than 256 levels" },
        { "install", deepFiles.c_str(), "tavik-tool: " + file + ": not valid JSON: nested deeper than 256 levels" },
        { "scan", deep.c_str(), "tavik-tool: " + file + ": not a JSON array of products (JSON: nested deeper" },
        { "install", "[{\"type\": \"sound\"}]", "tavik-tool: " + file + ": not a product object" },
        { "install", "{\"type\": \"sound\", \"id\": \"7\", \"name\": \"X\", \"files\": []}",
          "tavik-tool: " + file + ": Value is not an int64" },
        { "install", "{\"type\": \"sound\", \"id\": 7, \"name\": \"X\", \"files\": []}",
          "tavik-tool: " + file + ": Empty Files array" },
        { "install", "{\"type\": \"video\", \"id\": 7, \"name\": \"X\", \"files\": []}",
          "tavik-tool: " + file + ": the product type \"video\" is neither \"sound\" nor \"soft\"" },
        { "verify", "{\"type\": \"soft\", \"id\": 7, \"name\": \"X\", \"files\": []}",
          "tavik-tool: " + file + ": only sound banks (type \"sound\") can be verified, not type \"soft\"" },
        { "install",
          "{\"type\": \"sound\", \"id\": 7, \"name\": \"X\", \"files\": [{\"name\": \"../x.zyb\", \"size\": 1, "
          "\"link\": \"http://127.0.0.1:9/x.rar\"}]}",
          "tavik-tool: X not installed: Unsafe entry name: ../x.zyb" },
    };
    for (const auto& c : cases)
    {
        // The trace shows at most the first 100 characters, since the deep cases would otherwise
        // flood it.
        SCOPED_TRACE (c.content != nullptr ? std::string (c.content).substr (0, 100) : "no file");
        juce::File (file).deleteFile();
        if (c.content != nullptr)
            juce::File (file).replaceWithText (c.content);

        ToolRun run ({ c.command, file }, scratch.get());
        EXPECT_EQ (run.wait(), 1);
        // rfind at position 0 matches only at the start, so this checks that the error begins with
        // the expected text.
        EXPECT_EQ (run.errors().rfind (c.errorLine, 0), 0u) << run.errors();
        // The error is a single line: its only newline is the last character.
        EXPECT_EQ (run.errors().find ('\n'), run.errors().size() - 1) << "one line: " << run.errors();
    }
}

/** A sound bank of one container named `name` in a product file of its own (product `id`), whose
    first entry has `link` and, when not empty, `torrent`. */
juce::File bankProduct (const juce::File& folder, int id, const std::string& link, const std::string& torrent = {})
{
    // The product's id is used in its file name, its bank name ("Bank 4800") and its container
    // name ("b4800.zyb").
    const auto file = folder.getChildFile ("bank-" + juce::String (id) + ".json");
    file.replaceWithText ("{\"type\": \"sound\", \"id\": " + juce::String (id) + ", \"name\": \"Bank "
                          + juce::String (id) + "\", \"version\": \"1.0.0\", \"files\": [{\"name\": \"b"
                          + juce::String (id) + ".zyb\", \"size\": 1000, \"link\": \"" + juce::String (link) + "\""
                          + (torrent.empty() ? juce::String() : ", \"torrent\": \"" + juce::String (torrent) + "\"")
                          + "}]}");
    return file;
}

TEST_F (ProductCommandsTest, AServerThatNeverAnswersStopsOnASignalAndFailsAfterTheTimeoutLeftAlone)
{
    SilentServer silent;
    SilentServer answersOnlyHead (true);
    struct Case
    {
        const char* what;
        std::string link, torrent;
        // The number of connections to wait for before signalling: the link alone, or the
        // torrent's reachability test plus its download.
        int connections; // those the install makes before it waits for ever
    };
    // A link; a torrent link whose server answers the reachability test and never the .torrent's
    // download.
    const Case cases[] = {
        { "link", silent.url ("bank.rar"), {}, 1 },
        { "torrent link", silent.url ("bank.rar"), answersOnlyHead.url ("bank.torrent"), 2 },
    };
    for (const int signal : { SIGTERM, SIGINT })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (signal == SIGTERM ? ", SIGTERM" : ", SIGINT"));
            const auto product = bankProduct (scratch.get(), 4800, c.link, c.torrent);
            // Counts from the connections earlier cases left, so this case waits only for its own.
            const int before = silent.connections() + answersOnlyHead.connections();
            ToolRun run ({ "install", path (product) }, scratch.get());
            ASSERT_TRUE (eventually (
                [&] { return silent.connections() + answersOnlyHead.connections() >= before + c.connections; }));
            // Gives the tool time to be waiting on the silent server before the signal.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));

            ::kill (run.processId(), signal);
            // Far sooner than the first timeout (30 s to connect, 60 s without data).
            const auto status = run.waitWithin (std::chrono::seconds (10));
            ASSERT_TRUE (status.has_value()) << "still waiting for the server";
            EXPECT_EQ (*status, 130) << run.errors();
            EXPECT_NE (run.errors().find ("Bank 4800 paused; the same command resumes it"), std::string::npos)
                << run.errors();
        }
    }

    // Left alone, with a timeout and a retry window of a second: five attempts of each request,
    // then a clear error.
    // The torrent link is found unreachable and the link taken instead.
    std::vector<std::unique_ptr<ToolRun>> runs;
    // Both runs go at once, each in its own folder, so the slow timeouts overlap.
    for (const int id : { 4801, 4802 })
    {
        const auto product = bankProduct (scratch.get(), id, silent.url ("bank.rar"),
                                          id == 4802 ? silent.url ("bank.torrent") : std::string());
        const auto folder = scratch / ("run-" + juce::String (id));
        folder.createDirectory();
        runs.push_back (std::make_unique<ToolRun> (
            std::vector<std::string>{ "install", "--timeout", "1", "--retry-window", "1", path (product) }, folder));
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto status = runs[i]->waitWithin (std::chrono::seconds (60));
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (*status, 1);
        // Each run is expected to fail on the size check of the plain link, with CURL's
        // slow-transfer message after one second.
        EXPECT_EQ (
            runs[i]->errors(),
            "tavik-tool: Bank " + std::to_string (4801 + i) + " not installed: Error while checking download size "
                + silent.url ("bank.rar")
                + ": CURL: Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 1 "
                  "seconds\n");
    }
}

TEST_F (ProductCommandsTest, AProductOfAMillionFilesEndsPromptlyOnSigterm)
{
    // One container served; the product lists it among a million.
    serveBank ({ "c0000000.zyb" }, 1000);
    const auto archiveSize = served.getChildFile ("bank.rar").getSize();
    constexpr int entries = 1000000;
    {
        std::string json = "{\"type\": \"sound\", \"id\": 4711, \"name\": \"Glass Bank\", \"version\": \"1.0.0\", "
                           "\"files\": [";
        // About 40 characters per entry are reserved, so the string is not reallocated again and
        // again.
        json.reserve (static_cast<size_t> (entries) * 40);
        char name[32];
        for (int i = 0; i < entries; ++i)
        {
            // Names run from c0000000.zyb to c0999999.zyb; only the first, which carries the link,
            // is in the archive.
            std::snprintf (name, sizeof (name), "c%07d.zyb", i);
            json += std::string (i == 0 ? "" : ", ") + "{\"name\": \"" + name + "\", \"size\": 1"
                    + (i == 0 ? ", \"link\": \"" + files->url ("bank.rar") + "\"" : std::string()) + "}";
        }
        writeBytes (scratch / "million.json", json + "]}");
    }

    ToolRun run ({ "install", path (scratch / "million.json") }, scratch.get());
    // The work over the entries comes once the archive is in.
    ASSERT_TRUE (eventually ([&] { return files->bytesServed.load() >= archiveSize; }, 120000));
    run.terminate();
    const auto status = run.waitWithin (std::chrono::seconds (20));
    ASSERT_TRUE (status.has_value()) << "SIGTERM was not heeded";
    // Paused, or already failed for the containers that are missing.
    EXPECT_TRUE (*status == 130 || *status == 1) << *status;
    EXPECT_FALSE (installFolder.getChildFile ("c0000000.zyb").exists());
}
} // namespace

// Two runs for one product would append into the same partial download: the second is refused
// while the first runs, and the first goes on undisturbed.
TEST_F (ProductCommandsTest, ASecondRunForTheSameProductIsRefusedWhileTheFirstRuns)
{
    serveBank ({ "glass-a.zyb", "glass-b.zyb" }, 100000);
    const auto product = productFile ({ "glass-a.zyb", "glass-b.zyb" });
    constexpr juce::int64 heldAt = 60000;
    // Held so the first run is still downloading when the second starts.
    files->holdAt = heldAt;

    ToolRun first ({ "install", path (product) }, scratch.get());
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (eventually ([&] { return partialDownload().getSize() == heldAt; }));

    const auto secondFolder = scratch / "second";
    ASSERT_TRUE (secondFolder.createDirectory());
    // A folder of its own, so the second run's output files do not overwrite the first's.
    ToolRun second ({ "install", path (product) }, secondFolder);
    // Fails with status 1 within 20 s without waiting for the first run; the message may be on
    // either stream.
    EXPECT_EQ (second.waitWithin (std::chrono::seconds (20)), std::optional<int> (1)) << second.errors();
    const auto output = second.output() + second.errors();
    EXPECT_NE (output.find ("Glass Bank is already in progress"), std::string::npos) << output;
    // The partial download is untouched by the refused run.
    EXPECT_EQ (partialDownload().getSize(), heldAt);

    files->holdAt = -1;
    ASSERT_EQ (first.wait(), 0) << first.errors();
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-a.zyb")), containerBytes (100000, 1));
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-b.zyb")), containerBytes (100000, 2));

    // Once the first has ended, the product is free again.
    ToolRun verify ({ "verify", path (product) }, secondFolder);
    EXPECT_EQ (verify.wait(), 0) << verify.errors();
}

/** A bank of two containers, each entry with an archive of its own ("glass-a.rar", "glass-b.rar")
    holding the container of `bodySize` bytes of body, offered at the version the containers carry. */
class RepairCommandsTest : public ProductCommandsTest
{
protected:
    RepairCommandsTest()
    {
        // Each container gets an archive of its own, so a repair can fetch only the damaged one.
        for (const auto* name : { "glass-a", "glass-b" })
        {
            const auto container = (scratch / "source").getChildFile (juce::String (name) + ".zyb");
            writeBytes (container, intact (name));
            EXPECT_TRUE (makeRar (served.getChildFile (juce::String (name) + ".rar"), { container }));
        }
        // Offered at version "0.0.0", the version the containers carry, so intact containers count
        // as current. Each entry's size is 5024 and has its own link.
        product.replaceWithText (R"({"type": "sound", "id": 4712, "name": "Glass Bank", "version": "0.0.0", "files": [)"
                                 R"({"name": "glass-a.zyb", "size": 5024, "link": ")"
                                 + juce::String (files->url ("glass-a.rar"))
                                 + R"("}, {"name": "glass-b.zyb", "size": 5024, "link": ")"
                                 + juce::String (files->url ("glass-b.rar")) + R"("}]})");
    }

    // Seed 1 for glass-a and 2 for glass-b, the same bytes the served archives hold.
    static std::string intact (const std::string& name) { return containerBytes (5000, name == "glass-a" ? 1 : 2); }

    /** The archives fetched (GET) so far. */
    std::vector<std::string> fetched() const
    {
        std::vector<std::string> names;
        for (const auto& request : files->requests())
            if (request.method == "GET")
                names.push_back (request.path.substr (request.path.rfind ('/') + 1));
        return names;
    }

    juce::File product = scratch / "glass.json";
};

TEST_F (RepairCommandsTest, RepairSaysWhatItFetchesBeforeItStartsAndFetchesOnlyThat)
{
    writeBytes (installFolder.getChildFile ("glass-a.zyb"), intact ("glass-a"));
    auto damaged = intact ("glass-b");
    // One bit flipped at byte 400 of glass-b, which leaves glass-a intact.
    damaged[400] = static_cast<char> (damaged[400] ^ 0x01);
    writeBytes (installFolder.getChildFile ("glass-b.zyb"), damaged);

    ToolRun run ({ "repair", path (product) }, scratch.get());
    ASSERT_EQ (run.wait(), 0) << run.errors();
    const auto messages = run.messages();
    ASSERT_FALSE (messages.empty());
    // The first message is the plan, sent before any fetch: intact, missing and damaged
    // containers, what will be fetched, and its 5024 bytes.
    EXPECT_EQ (juce::JSON::toString (messages.front(), true),
               R"(["repair", {"folder": ")" + installFolder.getFullPathName()
                   + R"(", "repair": true, "intact": ["glass-a.zyb"], "missing": [], "damaged": ["glass-b.zyb"], )"
                     R"("fetch": ["glass-b.zyb"], "bytes": 5024}])");
    EXPECT_EQ (notifications (messages).at (0)["type"].toString(), "installSuccess");
    // Only glass-b's archive was fetched.
    EXPECT_EQ (fetched(), std::vector<std::string>{ "glass-b.rar" });
    EXPECT_EQ (readBytes (installFolder.getChildFile ("glass-b.zyb")), intact ("glass-b"));

    // On a terminal the plan is a sentence.
    ToolRun again ({ "repair", path (product) }, scratch.get(), Streams::bothOnTerminal);
    ASSERT_EQ (again.wait(), 0);
    EXPECT_NE (again.terminal().find ("Glass Bank: all 2 containers in " + path (installFolder)
                                      + " are intact; nothing to fetch"),
               std::string::npos)
        << again.terminal();
    // The second repair fetched nothing: the count is still the first repair's one archive.
    EXPECT_EQ (fetched().size(), 1u);
}

TEST_F (RepairCommandsTest, AdoptCountsARestoredFolderAndFetchesOnlyWhatItLacks)
{
    // Only glass-a is placed in the restored folder; glass-b has to be fetched.
    const auto restored = scratch / "restored";
    writeBytes (restored.getChildFile ("glass-a.zyb"), intact ("glass-a"));

    ToolRun run ({ "adopt", path (product), path (restored) }, scratch.get());
    ASSERT_EQ (run.wait(), 0) << run.errors() << run.output();
    // For scripts every line is JSON, the adopted container's included.
    const auto messages = run.messages();
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (juce::JSON::toString (messages.front(), true),
               R"(["adopted", {"file": ")" + restored.getChildFile ("glass-a.zyb").getFullPathName()
                   + R"(", "version": "0.0.0"}])");
    EXPECT_EQ (fetched(), std::vector<std::string>{ "glass-b.rar" });
    // The fetched container lands in the adopted folder, not in the install folder.
    EXPECT_EQ (readBytes (restored.getChildFile ("glass-b.zyb")), intact ("glass-b"));
    EXPECT_FALSE (installFolder.getChildFile ("glass-b.zyb").exists());

    juce::PropertiesFile properties (varno::settingsFileOptions());
    // The adopted folder is saved in the settings as a library folder.
    EXPECT_TRUE (varno::AppSettings (&properties).getLibraryFolders().contains (restored));

    // Intact and at the offered version: counted as installed, nothing fetched.
    ToolRun verify ({ "verify", "--install-folder", path (restored), path (product) }, scratch.get());
    EXPECT_EQ (verify.wait(), 0) << verify.errors();
    ToolRun again ({ "adopt", path (product), path (restored) }, scratch.get());
    EXPECT_EQ (again.wait(), 0) << again.errors();
    // Adopting again fetches nothing: glass-b's one fetch is still the only one.
    EXPECT_EQ (fetched().size(), 1u);
}
