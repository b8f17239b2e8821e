#pragma once

#include "base/DynamicValue.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>

namespace varno::platform
{
class WebViewProcess;

/** The application's embedded browser: a WebKitGTK view running in the helper program
    tavik-webview, shown in an X window (a GtkPlug) that the host component embeds.

    Use it as a browser object: bind functions, add scripts, navigate, evaluate scripts. Commands
    given before the helper is up are queued in order and reach it when it starts. A bound name
    becomes a function on `window` in every document of every frame; calling it returns a Promise
    that resolves with the callback's answer as JSON, or is rejected (with no value) when the
    callback throws or the name is unknown. Calls reach the callbacks one at a time on the message
    thread, together with the origin of the calling document ("null" for sandboxed and opaque
    documents), which the engine reports and the page cannot forge.

    The browser part is missing when there is no display or the helper program cannot be started;
    then every operation does nothing and `hasBrowser` is false. When the helper dies, `onExited`
    tells why, the embedded window is gone, and the helper is started again a second later (at most
    `maxRestarts` times) with the same options, bindings and scripts, at the last page it loaded.

    Message thread only (construction, destruction, every call, every callback). */
class WebView
{
public:
    struct Options
    {
        /** Developer tools (the inspector) on. */
        bool enableDebugMode = false;
        /** The User-Agent the page sees; empty keeps the engine's own. */
        juce::String customUserAgent;
        /** What screen readers call the page's window (the application's name). */
        juce::String accessibleName;
    };

    /** A bound function: the call's arguments (an array) and the calling document's origin in,
        the answer out. Throwing rejects the page's promise. */
    using Callback = std::function<DynamicValue (const DynamicValue& args, const juce::String& origin)>;

    explicit WebView (const Options& options);
    ~WebView();

    bool hasBrowser() const { return browserAvailable; }

    /** Why there is no browser part (no display, no helper program, the helper kept dying). */
    juce::String getUnavailableReason() const { return unavailableReason; }

    /** Binds `name` (replacing an earlier callback of that name). */
    void bind (const juce::String& name, Callback callback);
    void navigate (const juce::String& url);
    /** Runs `script` at the start of every later document, in every frame, before the page's own
        scripts. */
    void addInitScript (const juce::String& script);
    /** Runs `script` in the main frame's current document; its result is dropped. */
    void evaluateJavascript (const juce::String& script);
    /** Deletes every cookie the engine holds. */
    void clearCookies();

    /** The X window to embed while the helper runs; 0 otherwise. */
    unsigned long getWindowId() const { return windowId; }

    /** The helper's process id while it runs (for measurements); 0 otherwise. */
    int getHelperProcessId() const;

    std::function<void (unsigned long windowId)> onWindowReady;
    std::function<void (const juce::String& reason)> onExited;
    std::function<void (const juce::String& url)> onPageLoaded;
    /** A key of the application's own (see HelperProtocol.h) was pressed in the page. */
    std::function<void (const juce::String& name)> onShortcut;

    static constexpr int maxRestarts = 3;

private:
    void startHelper();
    void send (const DynamicValue& message);
    void sendCommand (const char* messageType, const char* member, const juce::String& text);
    void handleLine (int generation, const std::string& line);
    void handleEnd (int generation, const juce::String& what);
    void invoke (const DynamicValue& message);

    Options options;
    bool browserAvailable = false;
    std::unique_ptr<WebViewProcess> process;
    int generation = 0;
    int restarts = 0;
    juce::String exitReason, unavailableReason;
    unsigned long windowId = 0;

    std::map<juce::String, Callback> callbacks;
    juce::StringArray bindOrder, initScripts;
    juce::String currentUrl;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebView)
    JUCE_DECLARE_NON_COPYABLE (WebView)
};
} // namespace varno::platform
