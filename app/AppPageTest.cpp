// The real application against a local store page: "PageBaseUrl" points it at a cpp-httplib server,
// the page calls the application and reports what it sees, and a picture of the window is kept.

#include "app/Logging.h"
#include "platform/SpecialFolders.h"
#include "settings/AppSettings.h"
#include "testing/PageServer.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace varno
{
namespace
{
const char* storePage = R"HTML(<!doctype html><html><body style="background:#1b5e8c;color:white">
<h1>Varno test store</h1><p>Shown by the application.</p>
<script>
function report (kind, value) {
    return fetch ("/report", { method: "POST", body: kind + " " + JSON.stringify (value) });
}
window.VarnoClientRouter = { call: function (message) { report ("router", message); } };
window.addEventListener ("load", async function () {
    await report ("start", { address: location.href, ua: navigator.userAgent });
    console.log ("page says hello", "not this");
    await clientLogin ("new-token");
    await report ("done", true);
});
</script></body></html>)HTML";

std::string waitForReport (const testing::PageServer& server, const std::string& prefix, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        if (const auto report = server.findReport (prefix); ! report.empty())
            return report.substr (prefix.size());
        juce::Thread::sleep (50);
    }
    return {};
}

/** The application started by the test: killed and reaped when the test ends before it quit, so
    that no failure leaves it (and its web view helper) running. */
struct Application
{
    pid_t pid = -1;

    ~Application()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }
};
} // namespace

TEST (AppPage, TheApplicationShowsThePageWhichCallsIt)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";

    testing::PageServer server;
    server.setPage ("/store", storePage);
    {
        juce::PropertiesFile file (platform::applicationFolder().getChildFile ("Varno Tavik.settings"),
                                   settingsFileOptions());
        file.setValue ("PageBaseUrl", server.getBaseUrl() + "/store");
        AppSettings (&file).setLoginToken ("abc");
        ASSERT_TRUE (file.save());
    }
    logFile().deleteFile();

    std::string program = TAVIK_APP_EXECUTABLE;
    char* argv[] = { program.data(), nullptr };
    Application app;
    ASSERT_EQ (posix_spawn (&app.pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto done = waitForReport (server, "done ", 30000);
    ASSERT_FALSE (done.empty()) << "the page did not report within 30 s; log:\n" << logFile().loadFileAsString();

    const auto start = waitForReport (server, "start ", 1000);
    EXPECT_NE (start.find ("\"address\":\"" + server.getBaseUrl().toStdString() + "/store?token=abc\""),
               std::string::npos)
        << start;
    EXPECT_NE (start.find ("\"ua\":\"Varno Tavik 3.0.15 ("), std::string::npos) << start;

    // The console line reaches the log file (the logger flushes every second).
    bool logged = false;
    for (int waited = 0; waited < 5000 && ! logged; waited += 100)
    {
        logged = logFile().loadFileAsString().contains ("[info] clientJSLog: [\"page says hello\"]");
        juce::Thread::sleep (100);
    }
    EXPECT_TRUE (logged) << logFile().loadFileAsString();

    // A picture of the application's window (its own, not that of an application another test
    // runs beside it on the display): its middle shows the page.
    const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("app-main-window.png");
    juce::Colour middle;
    for (int attempt = 0; attempt < 10 && middle != juce::Colour (0xff1b5e8c); ++attempt)
    {
        juce::Thread::sleep (300);
        const auto window = testing::windowOfProcess (app.pid, "Varno Tavik");
        if (window == 0)
            continue;
        testing::raiseWindow (window);
        juce::Thread::sleep (100);
        const auto image = testing::pictureOfWindow (window);
        if (! image.isValid())
            continue;
        middle = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        shot.deleteFile();
        juce::FileOutputStream out (shot);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    EXPECT_TRUE (shot.existsAsFile()) << "no picture of the window at " << shot.getFullPathName();
    EXPECT_EQ (middle, juce::Colour (0xff1b5e8c)) << "the window does not show the page";

    kill (app.pid, SIGTERM); // the quit procedure, as the close button
    int status = -1;
    for (int waited = 0; waited < 20000; waited += 50)
    {
        if (waitpid (app.pid, &status, WNOHANG) == app.pid)
        {
            app.pid = -1;
            break;
        }
        juce::Thread::sleep (50);
    }
    ASSERT_TRUE (WIFEXITED (status)) << "the application did not quit";
    EXPECT_EQ (WEXITSTATUS (status), 0);

    juce::PropertiesFile file (platform::applicationFolder().getChildFile ("Varno Tavik.settings"),
                               settingsFileOptions());
    EXPECT_EQ (AppSettings (&file).getLoginToken().value_or ("<none>"), "new-token");
    EXPECT_TRUE (file.getValue ("lastMainWindowPos").isNotEmpty());
}
} // namespace varno
