#include "web/PageBridge.h"

#include "platform/DefaultBrowser.h"
#include "platform/Redaction.h"
#include "settings/AppSettings.h"
#include "web/PageOrigin.h"

#include "web/WebLog.h"

namespace varno
{

PageBridge::PageBridge (platform::WebView& view, AppSettings& settings,
                        std::function<void (const juce::String&)> unknownErrorSink)
    : webView (view),
      appSettings (settings),
      pageOrigin (originOf (settings.getPageBaseUrl())),
      notifyUnknownError (std::move (unknownErrorSink))
{}

void PageBridge::bindChecked (const char* name, Handler handler)
{
    webView.bind (name,
                  [this, name, handler = std::move (handler)] (const DynamicValue& args, const juce::String& origin)
                  {
                      if (origin != pageOrigin)
                      {
                          webLog().warn ("Page function {} refused: called by a document of {}, not of {}", name,
                                         origin.toStdString(), pageOrigin.toStdString());
                          throw std::runtime_error ("refused");
                      }
                      return handler (args);
                  });
}

void PageBridge::bindPageFunctions (std::function<ProductCommands*()> products)
{
    // A product function whose operations are not there yet answers null.
    const auto product = [this, products] (const char* name, const char* failureFormat,
                                           std::function<DynamicValue (ProductCommands&, const DynamicValue&)> command)
    {
        bindChecked (name,
                     [this, products, failureFormat, command] (const DynamicValue& args)
                     {
                         return pageFunctionGuard (
                             failureFormat,
                             [&] (const DynamicValue& first)
                             {
                                 auto* operations = products();
                                 return operations != nullptr ? command (*operations, first) : DynamicValue();
                             },
                             args);
                     });
    };
    const auto none = [] (auto method)
    {
        return [method] (ProductCommands& operations, const DynamicValue& first)
        {
            (operations.*method) (first);
            return DynamicValue();
        };
    };

    product ("clientProducts", "JSON: clientProducts: {}",
             [] (ProductCommands& operations, const DynamicValue& first) { return operations.clientProducts (first); });
    product ("clientCancel", "JSON: clientCancel: {}", none (&ProductCommands::clientCancel));
    product ("clientVerify", "JSON: clientVerify: {}", none (&ProductCommands::clientVerify));
    product ("clientDelete", "JSON: clientDelete: {}", none (&ProductCommands::clientDelete));
    bindChecked ("clientURL", [this] (const DynamicValue& args) { return clientURL (args); });
    product ("clientPause", "JSON: clientPause: {}", none (&ProductCommands::clientPause));
    product ("clientResume", "JSON: clientResume: {}", none (&ProductCommands::clientResume));
    bindChecked ("clientLogin",
                 [this] (const DynamicValue& args)
                 {
                     return pageFunctionGuard (
                         "JSON: clientLogin: {}",
                         [this] (const DynamicValue& token)
                         {
                             appSettings.setLoginToken (token.getString());
                             return DynamicValue();
                         },
                         args);
                 });
    product ("clientDownload", "JSON: clientDownload: {}", none (&ProductCommands::clientDownload));
    bindChecked ("clientPreferences", [this] (const DynamicValue&) { return clientPreferences(); });
    bindChecked ("clientJSLog",
                 [] (const DynamicValue& args)
                 {
                     // The page may print its own address, which carries the login token.
                     webLog().info ("clientJSLog: {}", platform::redactToken (args.toJson().toStdString()));
                     return DynamicValue();
                 });
}

DynamicValue PageBridge::pageFunctionGuard (const char* failureFormat,
                                            const std::function<DynamicValue (const DynamicValue&)>& handler,
                                            const DynamicValue& args)
{
    const auto first = args[0];
    DynamicValue result;
    try
    {
        result = handler (first);
    }
    catch (const std::exception& e)
    {
        notifyUnknownError (juce::String (fmt::format (fmt::runtime (failureFormat), e.what())));
    }
    return result;
}

DynamicValue PageBridge::clientURL (const DynamicValue& args)
{
    const auto text = args[0].getStringOr ({});
    if (text.isNotEmpty())
        platform::launchInDefaultBrowser (juce::URL (text).toString (true));
    return {};
}

DynamicValue PageBridge::clientPreferences()
{
    if (onShowPreferences)
        onShowPreferences();
    return {};
}

void PageBridge::callRouter (const DynamicValue& message)
{
    if (webView.hasBrowser())
        webView.evaluateJavascript ("window.VarnoClientRouter.call(" + message.toJson() + ")");
}
} // namespace varno
