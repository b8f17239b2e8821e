// No login token leaves in a support bundle: the real application, pointed at a local page that logs
// in and prints its address and the token to its console, then tavik-tool's bundle of that profile.

#include "settings/AppSettings.h"
#include "app/Logging.h"
#include "platform/SpecialFolders.h"
#include "testing/PageServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace varno
{
namespace
{
const std::string oldToken = "old-4b1d7e0c93aa45f2-token";
const std::string newToken = "new-f00dcafe1234abcd-token";

const std::string loginPage = R"HTML(<!doctype html><html><body><script>
window.addEventListener ("load", async function () {
    console.log ("page at " + location.href);
    await clientLogin (")HTML" + newToken
                              + R"HTML(");
    console.log ("logged in with )HTML"
                              + newToken + R"HTML(");
    console.log ({ "token": ")HTML"
                              + newToken + R"HTML(" });
    await fetch ("/report", { method: "POST", body: "done" });
});
</script></body></html>)HTML";

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        if (done())
            return true;
        juce::Thread::sleep (50);
    }
    return done();
}

/** Ends the application as the close button does and waits for it; its exit status, or -1. */
int quit (pid_t pid)
{
    kill (pid, SIGTERM);
    int status = -1;
    if (! waitFor ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 20000))
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

std::string gunzip (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    juce::GZIPDecompressorInputStream gzip (&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryOutputStream out;
    out.writeFromInputStream (gzip, -1);
    return { (const char*) out.getData(), out.getDataSize() };
}
} // namespace

TEST (AppSupportBundle, NoLoginTokenLeavesInTheBundle)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";

    testing::PageServer server;
    server.setPage ("/store", loginPage);
    const auto settingsFile = platform::applicationFolder().getChildFile ("Varno Tavik.settings");
    {
        juce::PropertiesFile file (settingsFile, settingsFileOptions());
        file.setValue ("PageBaseUrl", server.getBaseUrl() + "/store");
        AppSettings (&file).setLoginToken (oldToken);
        ASSERT_TRUE (file.save());
    }
    // A log of an earlier session that printed the token: it becomes the backup at the start.
    testing::writeBytes (logFile(), "[info] clientJSLog: [\"token " + newToken + "\"]\n");

    std::string program = TAVIK_APP_EXECUTABLE;
    char* argv[] = { program.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const bool done = waitFor ([&] { return ! server.findReport ("done").empty(); }, 30000);
    // The console lines reach the log within the logger's one-second flush.
    const bool logged =
        done
        && waitFor ([&] { return logFile().loadFileAsString().contains ("[info] clientJSLog: [{\"token\""); }, 5000);
    ASSERT_EQ (quit (pid), 0);
    ASSERT_TRUE (done) << "the page did not report within 30 s; log:\n" << logFile().loadFileAsString();
    ASSERT_TRUE (logged) << logFile().loadFileAsString();
    {
        juce::PropertiesFile file (settingsFile, settingsFileOptions());
        ASSERT_EQ (AppSettings (&file).getLoginToken().value_or ("<none>"), juce::String (newToken));
    }

    const auto bundle = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bundle.tar.gz");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray{ TAVIK_TOOL_PROGRAM, "support-bundle", bundle.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    juce::MemoryBlock compressed;
    ASSERT_TRUE (bundle.loadFileAsData (compressed));
    const auto tar = gunzip (compressed);
    ASSERT_FALSE (tar.empty());
    // The parts that held the token are in it, with the token replaced.
    for (const auto* part : { "/Varno Tavik.log", "/Varno Tavik.1.log", "/Varno Tavik.settings" })
        EXPECT_NE (tar.find (part), std::string::npos) << part;
    EXPECT_NE (tar.find ("clientJSLog: [\"logged in with <redacted>\"]"), std::string::npos);
    EXPECT_NE (tar.find ("clientJSLog: [\"token <redacted>\"]"), std::string::npos);
    for (const auto& token : { oldToken, newToken })
    {
        SCOPED_TRACE (token);
        EXPECT_EQ (std::string ((const char*) compressed.getData(), compressed.getSize()).find (token),
                   std::string::npos);
        EXPECT_EQ (tar.find (token), std::string::npos) << tar;
    }
    bundle.deleteFile();
}
} // namespace varno
