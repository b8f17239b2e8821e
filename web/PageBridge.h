#pragma once

#include "base/DynamicValue.h"
#include "platform/WebView.h"
#include "web/ProductCommands.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace varno
{
class AppSettings;

/** The page functions and router messages between the page and the application.

    `bindPageFunctions` binds the eleven page functions in their fixed order. Every call is checked
    first: a call from a document whose origin is not the page's own (that of the page base address)
    is refused, logged as a warning and its promise rejected, so that other sites and frames cannot
    log in, open addresses or start downloads. The product functions and clientLogin run through
    `pageFunctionGuard`; the product functions answer null while no `ProductCommands` is set.

    Message thread only. The web view and the settings must outlive it. */
class PageBridge
{
public:
    /** `unknownErrorSink` logs a failure and sends it to the page as an "unknownError" notification. */
    PageBridge (platform::WebView& webView, AppSettings& appSettings,
                std::function<void (const juce::String&)> unknownErrorSink);

    /** Binds clientProducts, clientCancel, clientVerify, clientDelete, clientURL, clientPause,
        clientResume, clientLogin, clientDownload, clientPreferences and clientJSLog, in that order.
        `products` is asked for the product operations at each call (null: none yet). */
    void bindPageFunctions (std::function<ProductCommands*()> products);

    /** Runs `handler` on the first argument. A std::exception from it becomes an "unknownError"
        notification with `failureFormat` ("JSON: clientX: {}") filled with its text, and the answer
        is null. With no arguments the value type's "Index out of range" escapes, which rejects the
        page's promise without a notification. */
    DynamicValue pageFunctionGuard (const char* failureFormat,
                                    const std::function<DynamicValue (const DynamicValue&)>& handler,
                                    const DynamicValue& args);

    /** Sends one router message: evaluates "window.VarnoClientRouter.call(<compact JSON>)" in the
        page; nothing when there is no browser. */
    void callRouter (const DynamicValue& message);

    /** The origin whose documents may call the page functions. */
    const juce::String& getPageOrigin() const { return pageOrigin; }

    /** Called, on the message thread, when the page asks for the preferences (clientPreferences);
        set by the application. While it is empty the page's call does nothing. */
    std::function<void()> onShowPreferences;

private:
    using Handler = std::function<DynamicValue (const DynamicValue& args)>;
    void bindChecked (const char* name, Handler handler);

    DynamicValue clientURL (const DynamicValue& args);
    DynamicValue clientPreferences();

    platform::WebView& webView;
    AppSettings& appSettings;
    juce::String pageOrigin;
    std::function<void (const juce::String&)> notifyUnknownError;
};
} // namespace varno
