// The page and the application end to end: the real engine (tavik-webview, WebKitGTK) on the X
// display, a test page served by a local HTTP server at the address of "PageBaseUrl", and the page
// reporting what it sees back to that server.

#include "web/WebComponent.h"
#include "settings/AppSettings.h"
#include "testing/PageServer.h"
#include "testing/StandInOpener.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <sstream>

namespace varno
{
namespace
{
using testing::PageServer;
using testing::runMessageLoopUntil;

constexpr int engineTimeoutMs = 30000;

std::string replaceAll (std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + with.size()))
        text.replace (at, what.size(), with);
    return text;
}

/** The page under test: it exercises the page functions and reports to /report as "kind json". */
const char* storePage = R"HTML(<!doctype html><html><body style="background:#1b5e8c;color:white">
<h1>Varno test store</h1><p>The page functions answer this page.</p>
<iframe src="OTHER/intruder" width="400" height="80"></iframe>
<script>
function report (kind, value) {
    return fetch ("/report", { method: "POST", body: kind + " " + JSON.stringify (value) });
}
window.VarnoClientRouter = { call: function (message) { report ("router", message); } };
window.addEventListener ("load", async function () {
    await report ("start", { address: location.href, ua: navigator.userAgent });
    console.log ("first", "second");
    console.warn ("careful");
    var login = await clientLogin ("tok-123");
    var loginNumber = await clientLogin (42);
    var urls = [await clientURL ("https://example.org/path?q=1"), await clientURL (""), await clientURL (5)];
    var noArguments = "resolved";
    try { await clientProducts (); } catch (e) { noArguments = "rejected"; }
    var products = await clientProducts ([]);
    await report ("done", { login: login, loginNumber: loginNumber, urls: urls, noArguments: noArguments,
                            products: products });
});
</script></body></html>)HTML";

/** A document of another origin inside the page: its calls must be refused. */
const char* intruderPage = R"HTML(<!doctype html><script>
(async function () {
    console.log ("intruder console");
    var result = "resolved";
    try { await clientLogin ("evil"); } catch (e) { result = "rejected"; }
    fetch ("PAGE/report", { method: "POST", body: "intruder " + JSON.stringify (result) });
})();
</script>)HTML";

/** Captures the process-wide log while it lives. */
struct CapturedLog
{
    CapturedLog()
    {
        auto logger =
            std::make_shared<spdlog::logger> ("test", std::make_shared<spdlog::sinks::ostream_sink_mt> (text));
        logger->set_pattern ("%l %v");
        previous = spdlog::default_logger();
        spdlog::set_default_logger (logger);
    }
    ~CapturedLog() { spdlog::set_default_logger (previous); }

    std::string lines() const { return text.str(); }

    std::ostringstream text;
    std::shared_ptr<spdlog::logger> previous;
};

struct WebComponentFixture : ::testing::Test
{
    WebComponentFixture() { testing::ignoreXErrors(); }

    /** Shows `component` in a desktop window of 1024 x 768. */
    void show (WebComponent& component)
    {
        window.setContentNonOwned (&component, false);
        window.centreWithSize (1024, 768);
        window.setVisible (true);
    }

    std::string waitForReport (const std::string& prefix)
    {
        runMessageLoopUntil ([&] { return ! server.findReport (prefix).empty(); }, engineTimeoutMs);
        const auto report = server.findReport (prefix);
        return report.empty() ? std::string() : report.substr (prefix.size());
    }

    PageServer server;
    testing::ScratchFolder folder{ "settings" };
    juce::PropertiesFile file{ folder / "Varno Tavik.settings", settingsFileOptions() };
    AppSettings settings{ &file };
    CapturedLog log;
    juce::DocumentWindow window{ "WebComponentTest", juce::Colours::black, juce::DocumentWindow::allButtons };
};
} // namespace

TEST_F (WebComponentFixture, ThePageCallsTheApplicationAndHearsFromIt)
{
    testing::StandInOpener opener;
    const auto base = server.getBaseUrl();
    server.setPage ("/store", replaceAll (storePage, "OTHER", server.getBaseUrl ("localhost").toStdString()));
    server.setPage ("/intruder", replaceAll (intruderPage, "PAGE", base.toStdString()));
    file.setValue ("PageBaseUrl", base + "/store");
    settings.setLoginToken ("abc");

    WebComponent component (&settings, false, {}, std::make_shared<products::ProductOperations> (settings));
    ASSERT_TRUE (component.getWebView().hasBrowser()) << component.getWebView().getUnavailableReason();
    show (component);

    const auto done = waitForReport ("done ");
    if (done.empty())
    {
        std::string reports;
        for (const auto& report : server.getReports())
            reports += report + "\n";
        FAIL() << "the page did not finish within " << engineTimeoutMs << " ms; reports:\n"
               << reports << "log:\n"
               << log.lines();
    }

    // Opened with the stored token, with the application's user agent.
    const auto start = DynamicValue::fromJson (waitForReport ("start "));
    EXPECT_EQ (start["address"].getString(), base + "/store?token=abc");
    EXPECT_EQ (start["ua"].getString(), WebComponent::userAgent ({}));
    bool requestedWithToken = false;
    for (const auto& request : server.getRequests())
        requestedWithToken |=
            request.target == "/store?token=abc" && request.userAgent == WebComponent::userAgent ({}).toStdString();
    EXPECT_TRUE (requestedWithToken);

    // Every call answered null but the product list; a call without its argument was rejected
    // without a notification.
    EXPECT_EQ (done,
               R"({"login":null,"loginNumber":null,"urls":[null,null,null],"noArguments":"rejected","products":[]})");

    // clientLogin stored the string; a number came back as an unknownError router message.
    EXPECT_EQ (settings.getLoginToken().value_or ("<none>"), "tok-123");
    EXPECT_EQ (waitForReport ("router "),
               R"(["notify",{"type":"unknownError","error":"JSON: clientLogin: Value is not a string"}])");
    int notifications = 0;
    for (const auto& report : server.getReports())
        notifications += report.rfind ("router [\"notify\"", 0) == 0 ? 1 : 0;
    EXPECT_EQ (notifications, 1);

    // The console's first argument reached the log, warnings too.
    runMessageLoopUntil ([&] { return log.lines().find ("clientJSLog: [\"careful\"]") != std::string::npos; }, 5000);
    EXPECT_NE (log.lines().find ("info clientJSLog: [\"first\"]\n"), std::string::npos) << log.lines();
    EXPECT_NE (log.lines().find ("info clientJSLog: [\"careful\"]\n"), std::string::npos) << log.lines();
    EXPECT_EQ (log.lines().find ("second"), std::string::npos);
    EXPECT_EQ (log.lines().find ("tok-123"), std::string::npos) << "the token must never be logged";

    // Only the non-empty text went to the default handler.
    const auto opened = opener.waitForArguments (1);
    EXPECT_EQ (opened.joinIntoString ("|"), "https://example.org/path?q=1");

    // The document of another origin was refused, and could not log in.
    EXPECT_EQ (waitForReport ("intruder "), "\"rejected\"");
    EXPECT_NE (log.lines().find ("warning Page function clientLogin refused: called by a document of "
                                 + server.getBaseUrl ("localhost").toStdString()),
               std::string::npos)
        << log.lines();

    // Its console stays its own.
    EXPECT_EQ (log.lines().find ("intruder console"), std::string::npos);
    EXPECT_EQ (log.lines().find ("clientJSLog refused"), std::string::npos);

    // Router messages reach window.VarnoClientRouter.call.
    auto message = DynamicValue::array();
    message.append ("setDownloadData").append (DynamicValue::array());
    component.callRouter (message);
    runMessageLoopUntil ([&] { return ! server.findReport ("router [\"setDownloadData\"").empty(); }, engineTimeoutMs);
    EXPECT_EQ (server.findReport ("router [\"setDownloadData\""), "router [\"setDownloadData\",[]]");

    // A picture of the window showing the page, kept beside the test program: its middle shows the
    // page's own background.
    const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("web-component-page.png");
    juce::Colour middle;
    for (int attempt = 0; attempt < 10 && middle != juce::Colour (0xff1b5e8c); ++attempt)
    {
        const auto windowId = (unsigned long) (juce::pointer_sized_int) window.getWindowHandle();
        testing::raiseWindow (windowId);
        runMessageLoopUntil ([] { return false; }, 300);
        const auto image = testing::pictureOfWindow (windowId);
        if (! image.isValid())
            continue;
        middle = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        shot.deleteFile();
        juce::FileOutputStream out (shot);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    ASSERT_TRUE (shot.existsAsFile()) << "no screenshot at " << shot.getFullPathName();
    EXPECT_EQ (middle, juce::Colour (0xff1b5e8c))
        << "the page is not shown in the window: " << middle.toDisplayString (true);
}

TEST_F (WebComponentFixture, WithoutABrowserItPaintsItsWaitingTextAndDropsMessages)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("TAVIK_WEBVIEW_HELPER", {});
    setenv ("TAVIK_WEBVIEW_HELPER", "/nonexistent/tavik-webview", 1);
    WebComponent component (&settings, false, {}, std::make_shared<products::ProductOperations> (settings));
    saved.isEmpty() ? unsetenv ("TAVIK_WEBVIEW_HELPER") : setenv ("TAVIK_WEBVIEW_HELPER", saved.toRawUTF8(), 1);

    EXPECT_FALSE (component.getWebView().hasBrowser());
    EXPECT_EQ (component.getWidth(), 1600);
    EXPECT_EQ (component.getHeight(), 1200);
    EXPECT_NE (log.lines().find ("warning Web view: no browser"), std::string::npos) << log.lines();

    component.callRouter (DynamicValue::array());
    component.goToURL (juce::URL ("https://example.org"));
    component.notifyUnknownError ("E");
    EXPECT_NE (log.lines().find ("error E\n"), std::string::npos);

    // Black, with the white text in the middle.
    component.setSize (400, 100);
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff000000));
    int whitish = 0;
    for (int y = 30; y < 70; ++y)
        for (int x = 100; x < 300; ++x)
            whitish += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (whitish, 50);
}

TEST_F (WebComponentFixture, ClosingRemovesTheTemporaryDownloadFolder)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("TAVIK_WEBVIEW_HELPER", {});
    setenv ("TAVIK_WEBVIEW_HELPER", "/nonexistent/tavik-webview", 1);
    const auto downloads = settings.getTmpFolder (true);
    testing::writeBytes (downloads.getChildFile ("part.rar"), "partial");
    {
        WebComponent component (&settings, false, {}, std::make_shared<products::ProductOperations> (settings));
    }
    saved.isEmpty() ? unsetenv ("TAVIK_WEBVIEW_HELPER") : setenv ("TAVIK_WEBVIEW_HELPER", saved.toRawUTF8(), 1);
    EXPECT_FALSE (downloads.exists());
}
} // namespace varno

namespace varno
{
TEST_F (WebComponentFixture, WhenTheBrowserDiesTheLogSaysWhyAndThePageComesBack)
{
    server.setPage ("/", "<!doctype html><body style='background:#1b5e8c'><script>"
                         "fetch ('/report', { method: 'POST', body: 'shown' });</script></body>");
    file.setValue ("PageBaseUrl", server.getBaseUrl() + "/");
    WebComponent component (&settings, false, {}, std::make_shared<products::ProductOperations> (settings));
    show (component);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getReports().size() == 1 && component.getWindow() != 0; },
                                      engineTimeoutMs));

    ::kill (component.getWebView().getHelperProcessId(), SIGKILL);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return component.getWindow() == 0; }, engineTimeoutMs));
    EXPECT_NE (log.lines().find ("warning Web view: the web view helper killed by signal 9"), std::string::npos)
        << log.lines();

    // Restarted a second later, at the same page, which then shows again.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getReports().size() == 2 && component.getWindow() != 0; },
                                      engineTimeoutMs))
        << log.lines();
}
} // namespace varno
