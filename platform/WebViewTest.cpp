// The web view against the real engine: the helper program, WebKitGTK, an X display (Xvfb under
// `./tavik test`) and pages served by a local HTTP server.

#include "platform/WebView.h"
#include "platform/EmbeddedWindowComponent.h"
#include "platform/Redaction.h"
#include "platform/SpecialFolders.h"
#include "testing/PageServer.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform
{
namespace
{
using testing::PageServer;
using varno::testing::runMessageLoopUntil;

// Upper bound in milliseconds for each wait on the helper and its engine.
constexpr int engineTimeoutMs = 30000;

/** A desktop window whose content shows the web view's embedded window. */
struct BrowserWindow
{
    explicit BrowserWindow (WebView& view)
    {
        // The window shows host without owning it; host is a member here and goes with this
        // object.
        window.setContentNonOwned (&host, true);
        host.setSize (800, 600);
        window.setVisible (true);
        // Each handler records into this object; onExited also clears the embedded window, which
        // died with the helper.
        view.onWindowReady = [this] (unsigned long id) { host.setWindow (id); };
        view.onExited = [this] (const juce::String& why)
        {
            host.setWindow (0);
            exits.add (why);
        };
        view.onPageLoaded = [this] (const juce::String& url) { loaded.add (url); };
    }

    // Declared first so X errors are ignored before the DocumentWindow member opens its window,
    // members being built in declaration order.
    const bool xErrorsIgnored = (testing::ignoreXErrors(), true); // before the window opens
    juce::DocumentWindow window{ "WebViewTest", juce::Colours::black, 0 };
    EmbeddedWindowComponent host;
    juce::StringArray exits, loaded;
};

// The page awaits echo, then a call to a throwing callback, then reports both with its User-Agent;
// OTHER is replaced by the server's address under the name localhost.
const char* callingPage = R"HTML(<!doctype html><html><body style="background:#2a6">
<h1>calling page</h1>
<iframe id="other" src="OTHER/frame"></iframe>
<script>
window.addEventListener ("load", async function () {
    var echoed = await window.echo (1, "two", { three: 3 }, [true, null]);
    var rejected = "resolved";
    try { await window.fails (7); } catch (e) { rejected = e === undefined ? "rejected without value" : "rejected"; }
    window.report (JSON.stringify ({ echoed: echoed, rejected: rejected, ua: navigator.userAgent }));
});
</script></body></html>)HTML";

// Loaded in the iframe from the localhost address; both its attempts must reach report with the
// frame's own origin, as checked below.
const char* otherOriginFrame = R"HTML(<!doctype html><html><body><script>
// A document of another origin tries the bound function, also by forging the bridge's own event.
document.dispatchEvent (new CustomEvent ("tavik-call",
    { detail: JSON.stringify ({ id: 99, name: "report", args: ["forged"] }) }));
window.report ("from frame");
</script></body></html>)HTML";

// Searching resumes after the inserted text, so a replacement containing the searched text is not
// expanded again; e.g. "a-OTHER-b" with "x" gives "a-x-b".
std::string replaceAll (std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + with.size()))
        text.replace (at, what.size(), with);
    return text;
}
} // namespace

TEST (WebView, BoundFunctionsAnswerThePageWithTheCallersOrigin)
{
    PageServer server;
    // The frame uses the localhost name and the page the default base URL, so the two documents
    // have different origins.
    server.setPage ("/", replaceAll (callingPage, "OTHER", server.getBaseUrl ("localhost").toStdString()));
    server.setPage ("/frame", otherOriginFrame);

    // Options in declaration order: debug off, a User-Agent the page must report back, no
    // accessible name.
    WebView view ({ false, "TavikTest/1.0 (Linux)", {} });
    ASSERT_TRUE (view.hasBrowser()) << view.getUnavailableReason();
    BrowserWindow window (view);

    struct Call
    {
        juce::String args, origin;
    };
    std::vector<Call> reports;
    juce::String echoOrigin;

    // Bound before navigate, so the bindings reach the helper ahead of the page.
    view.bind ("echo",
               [&] (const DynamicValue& args, const juce::String& origin)
               {
                   echoOrigin = origin;
                   auto answer = DynamicValue::object();
                   answer.setMember ("args", args);
                   return answer;
               });
    view.bind ("fails",
               [] (const DynamicValue&, const juce::String&) -> DynamicValue { throw std::runtime_error ("refused"); });
    view.bind ("report",
               [&] (const DynamicValue& args, const juce::String& origin)
               {
                   reports.push_back ({ args.toJson(), origin });
                   return DynamicValue();
               });
    view.navigate (server.getBaseUrl() + "/");

    // The main page's origin is the server's base URL; any other origin is the frame's.
    const auto fromPage = [&]
    {
        for (auto& r : reports)
            if (r.origin == server.getBaseUrl())
                return true;
        return false;
    };
    const auto fromFrame = [&]
    {
        for (auto& r : reports)
            if (r.origin != server.getBaseUrl())
                return true;
        return false;
    };
    // On timeout the message shows how far things got: reports, whether a window came, and any
    // exits.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fromPage() && fromFrame(); }, engineTimeoutMs))
        << "the page did not report within " << engineTimeoutMs << " ms; reports: " << reports.size()
        << ", windows ready: " << (view.getWindowId() != 0) << ", exits: " << window.exits.joinIntoString ("; ");

    EXPECT_EQ (echoOrigin, server.getBaseUrl());
    for (const auto& report : reports)
    {
        SCOPED_TRACE (report.args);
        if (report.origin == server.getBaseUrl())
        {
            // The page passed one string, the JSON it built, so the report is decoded twice: the
            // args array, then its first element.
            const auto seen = DynamicValue::fromJson (DynamicValue::fromJson (report.args)[0].getString());
            // The echo answer wraps the args, so the page gets its own arguments back in order
            // with their types.
            EXPECT_EQ (seen["echoed"].toJson(), R"({"args": [1, "two", {"three": 3}, [true, null]]})");
            // The throwing callback rejects the page's promise with no value.
            EXPECT_EQ (seen["rejected"].getString(), "rejected without value");
            EXPECT_EQ (seen["ua"].getString(), "TavikTest/1.0 (Linux)");
        }
        else
        {
            // Both the direct call and the forged event carry the frame's own origin.
            EXPECT_EQ (report.origin, server.getBaseUrl ("localhost"));
        }
    }
    EXPECT_FALSE (window.loaded.isEmpty());
}

TEST (WebView, InitScriptsRunInEveryFrameAndEvaluateReachesThePage)
{
    PageServer server;
    server.setPage ("/", R"HTML(<!doctype html><html><body><iframe src="/child"></iframe><script>
        window.report ("main " + window.marker);
        window.receive = function (value) { window.report ("evaluated " + JSON.stringify (value)); };
        </script></body></html>)HTML");
    server.setPage ("/child", R"HTML(<!doctype html><script>window.report ("child " + window.marker);</script>)HTML");

    WebView view ({});
    ASSERT_TRUE (view.hasBrowser()) << view.getUnavailableReason();
    BrowserWindow window (view);

    juce::StringArray reports;
    view.bind ("report",
               [&] (const DynamicValue& args, const juce::String&)
               {
                   reports.add (args[0].getString());
                   return DynamicValue();
               });
    // Added before navigate, so window.marker reads "set" in both the page and its frame; without
    // it the reports would say "undefined".
    view.addInitScript ("window.marker = 'set';");
    view.navigate (server.getBaseUrl() + "/");

    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return reports.size() >= 2 && ! window.loaded.isEmpty(); }, engineTimeoutMs))
        << "reports: " << reports.joinIntoString ("; ");
    EXPECT_TRUE (reports.contains ("main set"));
    EXPECT_TRUE (reports.contains ("child set"));

    // The evaluated script's result is dropped; the page's receive function reports back through
    // the binding instead.
    view.evaluateJavascript (R"(window.receive (["notify", {"type": "x"}]))");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reports.size() >= 3; }, engineTimeoutMs));
    // The third report is the evaluated one, after "main set" and "child set" in either order;
    // JSON.stringify leaves out the spaces.
    EXPECT_EQ (reports[2], R"(evaluated ["notify",{"type":"x"}])");
}

TEST (WebView, ADeadHelperIsReportedAndRestartedAtTheSamePage)
{
    PageServer server;
    server.setPage ("/", "<!doctype html><p>restartable</p><script>window.report (location.pathname);</script>");

    WebView view ({});
    ASSERT_TRUE (view.hasBrowser()) << view.getUnavailableReason();
    BrowserWindow window (view);
    int reports = 0;
    view.bind ("report",
               [&] (const DynamicValue&, const juce::String&)
               {
                   ++reports;
                   return DynamicValue();
               });
    view.navigate (server.getBaseUrl() + "/");
    // Waits for the page's one call and a window, so the helper is fully up before it is killed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reports == 1 && view.getWindowId() != 0; }, engineTimeoutMs));

    ::kill (view.getHelperProcessId(), SIGKILL);
    // SIGKILL ends the helper at once; its end reaches onExited with signal 9 in the reason.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window.exits.isEmpty(); }, engineTimeoutMs));
    EXPECT_TRUE (window.exits[0].contains ("killed by signal 9")) << window.exits[0];
    // BrowserWindow's onExited has cleared the embedded window.
    EXPECT_EQ (window.host.getWindow(), 0u);

    // The restarted helper binds again and reopens the page, which calls again.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reports == 2 && view.getWindowId() != 0; }, engineTimeoutMs))
        << "no restart; exits: " << window.exits.joinIntoString ("; ");
    // One restart used out of maxRestarts keeps the browser.
    EXPECT_TRUE (view.hasBrowser());
}

// The helper shares the application's error stream; the page's address carries the login token.
TEST (WebView, AnAddressThatCannotLoadIsPrintedWithoutItsToken)
{
    // A loopback port nobody listens on (the engine refuses well-known ports such as 1 outright).
    juce::String closedAddress;
    {
        // Port 0 lets the system pick a free loopback port; the listener closes at the end of the
        // block, leaving a port that refuses connections.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        closedAddress = "http://127.0.0.1:" + juce::String (probe.getBoundPort());
    }
    varno::testing::ScratchFolder scratch ("helper-errors");
    const auto errors = scratch / "stderr.txt";
    // Flushing first keeps output already buffered out of the file.
    std::fflush (stderr);
    // Descriptor 2 is swapped for the file while the view lives and restored once it and its
    // helper are gone.
    const int savedStderr = ::dup (2);
    const int errorsFd = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE (errorsFd, 0);
    ::dup2 (errorsFd, 2); // the helper inherits this at its start
    ::close (errorsFd);
    {
        WebView view ({});
        ASSERT_TRUE (view.hasBrowser()) << view.getUnavailableReason();
        BrowserWindow window (view);
        // The address carries a token parameter, which the helper's error line must show hidden.
        view.navigate (closedAddress + "/store?token=secret-7311&lang=en");
        EXPECT_TRUE (
            runMessageLoopUntil ([&] { return errors.loadFileAsString().contains ("cannot load"); }, engineTimeoutMs));
    }
    ::dup2 (savedStderr, 2);
    ::close (savedStderr);
    // Read after the view's destruction has waited for the helper to end, so all its output is in
    // the file.
    const auto printed = errors.loadFileAsString();
    // The other parameters keep their values; only the token's is replaced.
    EXPECT_TRUE (printed.contains ("cannot load " + closedAddress + "/store?token=<hidden>&lang=en")) << printed;
    EXPECT_FALSE (printed.contains ("secret-7311")) << printed;
}

TEST (Redaction, TokenParametersLoseTheirValue)
{
    // Cases: a token in a query, one among other parameters with a fragment, two in one text,
    // names that only end in token or are not preceded by ? or &, and an empty value, which also
    // becomes hidden.
    const std::pair<std::string, std::string> cases[] = {
        { "https://s.example/store?token=abc", "https://s.example/store?token=<hidden>" },
        { "cannot load http://h/p?a=1&token=a.b-c&b=2#top: refused",
          "cannot load http://h/p?a=1&token=<hidden>&b=2#top: refused" },
        { "[\"at http://h/?token=x y\", \"?token=z\"]", "[\"at http://h/?token=<hidden> y\", \"?token=<hidden>\"]" },
        { "mytoken=kept, token=kept too", "mytoken=kept, token=kept too" },
        { "http://h/?token=", "http://h/?token=<hidden>" },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (redactToken (text), expected);
    }
}

// The engine keeps the signed-in page's cookies, storage and HTTP cache in the user's folders.
TEST (WebView, TheEnginesFoldersAndFilesAreTheUsersAlone)
{
    const auto data = programFilesFolder().getChildFile ("Varno Tavik/WebView");
    const auto cache = cacheFolder().getChildFile ("Varno Tavik/WebView");
    // What an earlier version left with the umask's rights.
    const auto left = data.getChildFile ("earlier/left.txt");
    // A file and folders given loose rights (0755 folders, 0644 file), which must be tightened
    // along with what the engine makes.
    varno::testing::writeBytes (left, "x");
    for (const auto& folder : { data.getParentDirectory(), data, left.getParentDirectory() })
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (left.getFullPathName().toRawUTF8(), 0644), 0);
    // The cache's parent is made beforehand so it too starts with loose rights.
    ASSERT_TRUE (cache.getParentDirectory().createDirectory());
    ASSERT_EQ (::chmod (cache.getParentDirectory().getFullPathName().toRawUTF8(), 0755), 0);

    PageServer server;
    // A cookie and local storage make the engine write to both folders.
    server.setPage ("/", R"HTML(<!doctype html><script>
        document.cookie = "session=s1; max-age=3600";
        localStorage.setItem ("k", "v");
        window.report ("stored");
        </script>)HTML");
    {
        WebView view ({});
        ASSERT_TRUE (view.hasBrowser()) << view.getUnavailableReason();
        BrowserWindow window (view);
        bool reported = false;
        view.bind ("report",
                   [&] (const DynamicValue&, const juce::String&)
                   {
                       reported = true;
                       return DynamicValue();
                   });
        view.navigate (server.getBaseUrl() + "/");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return reported; }, engineTimeoutMs));
    }

    int made = 0;
    for (const auto& folder : { data, cache })
    {
        // The named folders, their parents and every folder below must be 0700, and no file may
        // grant group or others any right (rights & 077 is 0).
        EXPECT_EQ (varno::testing::permissionsOf (folder.getParentDirectory()), 0700);
        EXPECT_EQ (varno::testing::permissionsOf (folder), 0700);
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            const auto rights = varno::testing::permissionsOf (file);
            SCOPED_TRACE (file.getFullPathName());
            if (entry.isDirectory())
                EXPECT_EQ (rights, 0700);
            else
                EXPECT_EQ (rights & 077, 0);
            // Counts only what the engine made, leaving out the planted file and folder, so an
            // engine that wrote nothing fails the check below.
            made += file != left && file != left.getParentDirectory() ? 1 : 0;
        }
    }
    EXPECT_GT (made, 0) << "the engine wrote nothing to look at";
}

TEST (WebView, WithoutItsHelperProgramThereIsNoBrowserAndNothingFails)
{
    // Restored right after construction, since findHelper reads the variable only when the helper
    // starts.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("TAVIK_WEBVIEW_HELPER", {});
    setenv ("TAVIK_WEBVIEW_HELPER", "/nonexistent/tavik-webview", 1);
    WebView view ({});
    if (saved.isEmpty())
        unsetenv ("TAVIK_WEBVIEW_HELPER");
    else
        setenv ("TAVIK_WEBVIEW_HELPER", saved.toRawUTF8(), 1);

    EXPECT_FALSE (view.hasBrowser());
    // The reason carries the missing path from start's "no helper program at" message.
    EXPECT_TRUE (view.getUnavailableReason().contains ("/nonexistent/tavik-webview"));
    // Every operation must do nothing without a browser.
    view.bind ("x", [] (const DynamicValue&, const juce::String&) { return DynamicValue(); });
    view.navigate ("http://127.0.0.1:1/");
    view.addInitScript ("1");
    view.evaluateJavascript ("1");
    view.clearCookies();
    EXPECT_EQ (view.getWindowId(), 0u);
}
} // namespace varno::platform
