// Starts the real application under the test display with a private home, checks what it leaves on
// disk, and quits it through the quit procedure.

#include "app/Logging.h"
#include "platform/SpecialFolders.h"
#include "settings/AppSettings.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Handed to posix_spawn so the child runs with this test process's own environment, DISPLAY
// included.
extern char** environ;

namespace varno
{
namespace
{
// Spawns the built executable with `arguments` after the program path as argv[0]; returns -1 when
// posix_spawn reports failure, so callers check for a positive pid.
pid_t startApplication (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // posix_spawn takes non-const `char*`: `data()` of a non-const string gives one, while the
    // argument strings need a `const_cast`.
    static std::string program = TAVIK_APP_EXECUTABLE;
    argv.push_back (program.data());
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    // The argument vector must end with a null pointer.
    argv.push_back (nullptr);
    pid_t pid = -1;
    if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

/** Waits for the process to end; returns its exit status, or -1 when it did not exit normally in
    time (it is killed then). */
int waitForExit (pid_t pid, int timeoutMs)
{
    // Polls every 50 ms, so a timeout of 20000 ms allows up to 400 checks.
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs; a child ended by a signal
        // counts as -1, just like a timeout.
        if (waitpid (pid, &status, WNOHANG) == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        juce::Thread::sleep (50);
    }
    // Kills and then reaps the child, so a hung application neither outlives the test nor stays a
    // zombie.
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    return -1;
}

// Rereads the whole log every 100 ms; a log file that does not exist yet reads as empty, so this
// keeps waiting until the line is written.
bool waitForLogLine (const juce::String& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        if (logFile().loadFileAsString().contains (text))
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}
} // namespace

TEST (AppLifecycle, StartsLogsItsCommandLineAndQuitsCleanly)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";

    // Deleting the whole log folder ensures every line matched below was written by this run.
    logFile().getParentDirectory().deleteRecursively();
    const auto pid = startApplication ({ "varnotavik://library/sounds" });
    ASSERT_GT (pid, 0);

    // Links with the application's scheme are logged with this prefix at startup, so the line
    // shows that the argument reached the command-line handling.
    ASSERT_TRUE (waitForLogLine ("Tavik opened with specific command line: varnotavik://library/sounds", 20000))
        << logFile().loadFileAsString();
    const auto log = logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("[3.0.15] [info] STARTING APP VERSION:3.0.15 LANGUAGE:")) << log;
    EXPECT_TRUE (log.contains (" 64bits:true Device:")) << log;

    const auto desktopEntry = platform::programFilesFolder().getChildFile ("applications/varnotavik.desktop");
    EXPECT_TRUE (desktopEntry.loadFileAsString().contains ("Exec=" + juce::String (TAVIK_APP_EXECUTABLE) + " %u"));

    // SIGTERM must lead to a normal exit with status 0; a signal death or a timeout yields -1 and
    // fails.
    kill (pid, SIGTERM); // the same quit procedure as the window's close button
    EXPECT_EQ (waitForExit (pid, 20000), 0);

    const auto settingsFile = platform::applicationFolder().getChildFile ("Varno Tavik.settings");
    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_TRUE (settingsFile.loadFileAsString().contains ("lastMainWindowPos"));
    struct stat info
    {};
    ASSERT_EQ (::stat (settingsFile.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared: the settings file must be readable and writable by
    // its owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// A settings file that cannot be read (here cut short by a crash) is kept with its values and
// reported; the leftovers of writers killed earlier are gone after the start.
TEST (AppLifecycle, ADamagedSettingsFileIsKeptAndReportedAndLeftoversGo)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";

    const auto folder = platform::applicationFolder();
    folder.deleteRecursively();
    const auto settingsFile = folder.getChildFile ("Varno Tavik.settings");
    // The XML stops in the middle of an attribute value, so the file cannot be parsed while still
    // holding a token value.
    const std::string damaged =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
        "  <VALUE name=\"LoginToken\" val=\"tok-1\"/>\n  <VALUE name=\"PageBaseUrl\" val=\"http://127.0.0.1:9/st";
    testing::writeBytes (settingsFile, damaged);
    // A leftover matching "*_temp*", the pattern checked at the end, which must be gone after the
    // start.
    testing::writeBytes (folder.getChildFile ("Varno Tavik_temp4b1d.settings"), "<PROPERTIES/>");
    const auto registry = platform::applicationDataFolder().getChildFile ("VarnoRegistry");
    const auto registryLeftover = registry.getChildFile ("HKEY_CURRENT_USER-64.xml.tmp-999999-0f");
    testing::writeBytes (registryLeftover, "<VarnoRegistry");

    const auto pid = startApplication ({});
    ASSERT_GT (pid, 0);
    // Waiting only for the start line is enough: the settings are dealt with before the test quits
    // the application.
    ASSERT_TRUE (waitForLogLine ("STARTING APP VERSION", 20000)) << logFile().loadFileAsString();
    kill (pid, SIGTERM);
    EXPECT_EQ (waitForExit (pid, 20000), 0);

    const auto aside = folder.getChildFile ("Varno Tavik.settings.damaged");
    // The damaged file is moved aside byte for byte, so its values are kept.
    EXPECT_EQ (testing::readBytes (aside), damaged);
    const auto log = logFile().loadFileAsString();
    EXPECT_TRUE (
        log.contains ("[warning] Settings file " + settingsFile.getFullPathName() + " cannot be read (not XML"))
        << log;
    EXPECT_TRUE (log.contains ("kept as " + aside.getFullPathName())) << log;
    // The token inside the damaged file must not reach the log, even though the file's contents
    // are reported.
    EXPECT_FALSE (log.contains ("tok-1")) << log;
    // A fresh settings file is written at quit, holding the window position.
    EXPECT_TRUE (settingsFile.loadFileAsString().contains ("lastMainWindowPos"));
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0);
    EXPECT_FALSE (registryLeftover.exists());
}
} // namespace varno
