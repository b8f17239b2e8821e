/*
 * Drives the helper process from the message thread; each command is one JSON object with a type
 * member, sent as one line. startHelper launches the helper and replays the creation options,
 * bindings, init scripts and last URL. Lines and the helper's end arrive on the reader thread and
 * are posted to the message thread tagged with the generation of the helper that produced them, so
 * leftovers from a replaced helper are dropped. Calls to bound names get a reply with the call's
 * id, and a helper that ends is started again a second later until maxRestarts is used up.
 */
#include "platform/WebView.h"

#include "platform/WebViewProcess.h"
#include "platform/webview/HelperProtocol.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace varno::platform
{
namespace
{
namespace type = tavik::webview::protocol::type;
namespace key = tavik::webview::protocol::key;

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
           && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

DynamicValue message (const char* messageType)
{
    auto value = DynamicValue::object();
    value.setMember (key::type, messageType);
    return value;
}
} // namespace

WebView::WebView (const Options& viewOptions) : options (viewOptions)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! haveDisplay())
    {
        // The helper is never started, so browserAvailable stays false and every operation does
        // nothing.
        unavailableReason = "there is no display";
        return;
    }
    startHelper();
}

WebView::~WebView()
{
    process.reset(); // closes the channel and waits for the helper to finish its pending work
}

void WebView::startHelper()
{
    // Each start takes a new generation; the handlers capture it so handleLine and handleEnd can
    // ignore what a replaced helper had already queued.
    const int thisGeneration = ++generation;
    juce::WeakReference<WebView> self (this);

    // Runs on the reader thread; the weak reference lets the posted call find the view destroyed
    // before the message loop reached it and then do nothing.
    auto onLine = [self, thisGeneration] (std::string line)
    {
        juce::MessageManager::callAsync (
            [self, thisGeneration, line = std::move (line)]
            {
                if (auto* view = self.get())
                    view->handleLine (thisGeneration, line);
            });
    };
    auto onEnd = [self, thisGeneration] (juce::String what)
    {
        juce::MessageManager::callAsync (
            [self, thisGeneration, what]
            {
                if (auto* view = self.get())
                    view->handleEnd (thisGeneration, what);
            });
    };

    juce::String error;
    // On failure process stays null, which also makes send do nothing.
    process = WebViewProcess::start (WebViewProcess::findHelper(), std::move (onLine), std::move (onEnd), error);
    if (process == nullptr)
    {
        browserAvailable = false;
        unavailableReason = "the web view helper cannot start: " + error;
        return;
    }

    browserAvailable = true;
    // Cleared so a reason reported by the previous helper is not attached to this one's end.
    exitReason = {};

    // The create message goes first, then the bindings and scripts in the order first given, then
    // the page, so a restarted helper is set up as the old one was.
    auto create = message (type::create);
    create.setMember (key::userAgent, options.customUserAgent);
    create.setMember (key::debug, options.enableDebugMode);
    create.setMember (key::title, options.accessibleName);
    send (create);

    for (const auto& name : bindOrder)
        sendCommand (type::bind, key::name, name);
    for (const auto& script : initScripts)
        sendCommand (type::addScript, key::script, script);
    // currentUrl holds the last page reported loaded, or else the last one navigated to.
    if (currentUrl.isNotEmpty())
        sendCommand (type::navigate, key::url, currentUrl);
}

void WebView::send (const DynamicValue& value)
{
    if (process != nullptr)
        process->send (value.toJson().toStdString());
}

void WebView::sendCommand (const char* messageType, const char* member, const juce::String& text)
{
    auto command = message (messageType);
    command.setMember (member, text);
    send (command);
}

void WebView::bind (const juce::String& name, Callback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! browserAvailable || name.isEmpty())
        return;
    // Only a new name is recorded for replay and sent to the helper; rebinding a known name just
    // swaps the callback here.
    if (callbacks.find (name) == callbacks.end())
    {
        bindOrder.add (name);
        sendCommand (type::bind, key::name, name);
    }
    callbacks[name] = std::move (callback);
}

void WebView::navigate (const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! browserAvailable)
        return;
    currentUrl = url;
    sendCommand (type::navigate, key::url, url);
}

void WebView::addInitScript (const juce::String& script)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! browserAvailable)
        return;
    // Kept for replay after a restart as well as sent now.
    initScripts.add (script);
    sendCommand (type::addScript, key::script, script);
}

void WebView::evaluateJavascript (const juce::String& script)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserAvailable)
        sendCommand (type::evaluate, key::script, script);
}

void WebView::clearCookies()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserAvailable)
        send (message (type::clearCookies));
}

int WebView::getHelperProcessId() const
{
    return process != nullptr ? (int) process->getProcessId() : 0;
}

void WebView::handleLine (int lineGeneration, const std::string& line)
{
    // Drops lines from an earlier helper that were already queued when this one started.
    if (lineGeneration != generation)
        return;

    DynamicValue value;
    juce::String messageType;
    try
    {
        // Any exception while parsing the line or reading its type makes the line be ignored.
        value = DynamicValue::fromJson (juce::String::fromUTF8 (line.data(), (int) line.size()));
        messageType = value[key::type].getStringOr ({});
    }
    catch (const std::exception&)
    {
        return; // not a message of ours
    }

    if (messageType == type::invoke)
    {
        invoke (value);
    }
    else if (messageType == type::ready)
    {
        // The window id must be an integer; anything else leaves it at 0 and onWindowReady is not
        // called.
        windowId = value[key::window].isInt64() ? (unsigned long) value[key::window].getInt64() : 0;
        if (windowId != 0 && onWindowReady)
            onWindowReady (windowId);
    }
    else if (messageType == type::loaded)
    {
        // A loaded message without a url keeps the previous currentUrl.
        currentUrl = value[key::url].getStringOr (currentUrl);
        if (onPageLoaded)
            onPageLoaded (currentUrl);
    }
    else if (messageType == type::shortcut)
    {
        if (onShortcut)
            onShortcut (value[key::name].getStringOr ({}));
    }
    else if (messageType == type::exited)
    {
        // Only stored: handleEnd appends it to the reason it reports, e.g. "the web view helper
        // exited with code 1: " followed by it.
        exitReason = value[key::reason].getStringOr ({});
    }
}

void WebView::invoke (const DynamicValue& call)
{
    // The reply starts as a failure carrying the call's id, so an unknown name and a throwing
    // callback both reach the page as ok false.
    auto reply = message (type::reply);
    reply.setMember (key::id, call[key::id]);
    reply.setMember (key::ok, false);

    const auto found = callbacks.find (call[key::function].getStringOr ({}));
    if (found != callbacks.end())
    {
        juce::WeakReference<WebView> self (this);
        // Copying also keeps the function alive if the callback replaces its own map entry while
        // running.
        auto callback = found->second; // the callback may rebind its own name
        try
        {
            // Non-array args become an empty array, and a missing origin is passed as "null".
            const auto args = call[key::args].isArray() ? call[key::args] : DynamicValue::array();
            const auto answer = callback (args, call[key::origin].getStringOr ("null"));
            reply.setMember (key::ok, true);
            reply.setMember (key::json, answer.toJson());
        }
        catch (...)
        {
            // The page's promise is rejected.
        }
        // A callback that destroyed the view leaves no object to send through, so no reply goes
        // out.
        if (self.get() == nullptr)
            return;
    }
    send (reply);
}

void WebView::handleEnd (int endGeneration, const juce::String& what)
{
    if (endGeneration != generation)
        return;

    // The embedded window died with the helper, hence windowId 0.
    process.reset();
    windowId = 0;
    const auto reason = "the web view helper " + what + (exitReason.isNotEmpty() ? ": " + exitReason : juce::String());

    // restarts is only ever increased, so with maxRestarts 3 the first three ends restart the
    // helper and the fourth makes the browser unavailable for good.
    const bool restart = restarts < maxRestarts;
    if (! restart)
    {
        browserAvailable = false;
        unavailableReason = reason;
    }

    if (onExited)
    {
        // onExited may destroy the view; the weak reference detects that before any member is
        // touched again.
        juce::WeakReference<WebView> self (this);
        onExited (reason);
        if (self.get() == nullptr)
            return;
    }

    if (restart)
    {
        ++restarts;
        juce::WeakReference<WebView> self (this);
        juce::Timer::callAfterDelay (1000,
                                     [self]
                                     {
                                         // After the one-second delay the view must still exist,
                                         // have no process and still have a browser.
                                         if (auto* view = self.get())
                                             if (view->process == nullptr && view->browserAvailable)
                                                 view->startHelper();
                                     });
    }
}
} // namespace varno::platform
