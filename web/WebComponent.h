#pragma once

#include "platform/EmbeddedWindowComponent.h"
#include "platform/WebView.h"
#include "products/PageMessenger.h"
#include "products/ProductOperations.h"
#include "web/PageBridge.h"
#include "web/ProductCommands.h"

#include <memory>

namespace varno
{
class AppSettings;

/** The main window's content: the store page in the embedded web view, with the page functions
    bound, the page's console forwarded to the log and, while jobs exist, their state sent to the
    page every 500 ms. Until the browser's window is shown (and always when there is no browser) it
    paints "Please wait..."; when the browser's helper dies, the log says why and the text shows
    again until the helper is back.

    The application hands it the product operations, whose page functions it binds (adapting the
    page's values to theirs) and which send their router messages to it while it exists.

    Construction clears the web view's cookies, opens the page base address (with "?token=" and the
    stored login token when one is stored and not empty) and sizes the component 1600 x 1200.
    Destruction stops showing the browser, closes the product operations (the page is going away:
    they remove the temporary download folder "VarnoTavikTempFolder" unless jobs were paused for
    quitting), and clears the cookies again.

    Message thread only. The settings must outlive the component. */
class WebComponent : public platform::EmbeddedWindowComponent, public products::PageMessenger, private juce::Timer
{
public:
    WebComponent (AppSettings* appSettings, bool debugMode, const juce::String& userAgentSuffix,
                  std::shared_ptr<products::ProductOperations> productOperations);
    ~WebComponent() override;

    /** Opens `url` (its whole text, query included); nothing without a browser. */
    void goToURL (const juce::URL& url);

    /** Sends one router message to the page (nothing without a browser). */
    void callRouter (const DynamicValue& message) { bridge.callRouter (message); }
    void callRouter (const juce::var& message) override { bridge.callRouter (message); }

    /** Logs `error` at error level and sends it to the page as an "unknownError" notification. */
    void notifyUnknownError (const juce::String& error);

    platform::WebView& getWebView() { return *webView; }
    PageBridge& getBridge() { return bridge; }

    /** A key of the window's own pressed while the page has the keyboard ("F10", "Ctrl+comma"). */
    std::function<void (const juce::String& name)> onShortcut;

    /** The user agent of downloads (transfer::userAgent), then a space and `suffix` when there is one. */
    static juce::String userAgent (const juce::String& suffix);

    /** The page's address: the base address, with "?token=" and the token when it is not empty.
        The token goes in as stored, not escaped. */
    static juce::String pageAddress (const juce::String& pageBaseUrl, const std::optional<juce::String>& token);

    /** Added to every document: console.error, console.warn and console.log pass their first
        argument to the original function and to clientJSLog. Documents of other origins than
        `pageOrigin` (frames of other sites) keep their console as it is: their calls would only be
        refused. */
    static juce::String consoleForwardingScript (const juce::String& pageOrigin);

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    AppSettings* appSettings;
    std::unique_ptr<platform::WebView> webView;
    PageBridge bridge;
    std::shared_ptr<products::ProductOperations> products; // the application's, shared with the job workers
    std::unique_ptr<ProductCommands> productCommands;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebComponent)
};
} // namespace varno
