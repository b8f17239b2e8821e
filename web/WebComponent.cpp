#include "web/WebComponent.h"

#include "web/ProductOperationCommands.h"

#include "settings/AppInfo.h"
#include "settings/AppSettings.h"
#include "transfer/UserAgent.h"

#include "web/WebLog.h"

namespace varno
{
namespace
{
platform::WebView::Options webViewOptions (bool debugMode, const juce::String& userAgentSuffix)
{
    platform::WebView::Options options;
    options.enableDebugMode = debugMode;
    options.customUserAgent = WebComponent::userAgent (userAgentSuffix);
    options.accessibleName = AppInfo::name;
    return options;
}
} // namespace

juce::String WebComponent::consoleForwardingScript (const juce::String& pageOrigin)
{
    return R"JS((function () {
    if (self.origin !== )JS"
           + DynamicValue (pageOrigin).toJson() + R"JS()
        return;
    ["error", "warn", "log"].forEach (function (level) {
        var original = window.console[level];
        window.console[level] = function (message) {
            original.call (window.console, message);
            if (typeof window.clientJSLog === "function")
                window.clientJSLog (message);
        };
    });
})();)JS";
}

juce::String WebComponent::userAgent (const juce::String& suffix)
{
    auto text = transfer::userAgent();
    if (suffix.isNotEmpty())
        text << " " << suffix;
    return text;
}

juce::String WebComponent::pageAddress (const juce::String& pageBaseUrl, const std::optional<juce::String>& token)
{
    if (token.has_value() && token->isNotEmpty())
        return pageBaseUrl + "?token=" + *token;
    return pageBaseUrl;
}

WebComponent::WebComponent (AppSettings* settings, bool debugMode, const juce::String& userAgentSuffix,
                            std::shared_ptr<products::ProductOperations> productOperations)
    : appSettings (settings),
      webView (std::make_unique<platform::WebView> (webViewOptions (debugMode, userAgentSuffix))),
      bridge (*webView, *settings, [this] (const juce::String& error) { notifyUnknownError (error); }),
      products (std::move (productOperations))
{
    products->setPage (this);
    // The web view keeps its own cookie store; the page starts without cookies.
    webView->clearCookies();

    if (! webView->hasBrowser())
        webLog().warn ("Web view: no browser, the page cannot be shown: {}",
                       webView->getUnavailableReason().toStdString());

    webView->onWindowReady = [this] (unsigned long window) { setWindow (window); };
    webView->onShortcut = [this] (const juce::String& name)
    {
        if (onShortcut)
            onShortcut (name);
    };
    webView->onExited = [this] (const juce::String& reason)
    {
        setWindow (0);
        webLog().warn ("Web view: {}", reason.toStdString());
        if (! webView->hasBrowser())
            webLog().error ("Web view: given up restarting the browser; the page stays hidden");
    };

    productCommands = std::make_unique<ProductOperationCommands> (*products);
    bridge.bindPageFunctions ([this] { return productCommands.get(); });
    webView->navigate (pageAddress (appSettings->getPageBaseUrl(), appSettings->getLoginToken()));
    webView->addInitScript (consoleForwardingScript (bridge.getPageOrigin()));

    setSize (1600, 1200);
    startTimer (500);
}

WebComponent::~WebComponent()
{
    stopTimer();
    setWindow (0);
    productCommands.reset();
    products->close(); // removes the temporary download folder unless jobs were paused for quitting
    webView->clearCookies();
    webView->onWindowReady = nullptr;
    webView->onExited = nullptr;
}

void WebComponent::goToURL (const juce::URL& url)
{
    if (webView->hasBrowser())
        webView->navigate (url.toString (true));
}

void WebComponent::notifyUnknownError (const juce::String& error)
{
    products->getNotifications().notifyUnknownError (error);
}

void WebComponent::timerCallback()
{
    if (products->hasJobs())
        products->getRunner().sendJobStates();
}

void WebComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (juce::Colour (0xffffffff));
    g.setFont (juce::Font (24.0f, juce::Font::plain));
    g.drawText ("Please wait...", getLocalBounds(), juce::Justification::centred, true);
}
} // namespace varno
