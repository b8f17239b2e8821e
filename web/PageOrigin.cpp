#include "web/PageOrigin.h"

namespace varno
{
juce::String originOf (const juce::String& address)
{
    const auto text = address.trim();
    const auto schemeEnd = text.indexOf ("://");
    if (schemeEnd <= 0)
        return "null";

    const auto scheme = text.substring (0, schemeEnd).toLowerCase();
    auto authority = text.substring (schemeEnd + 3);
    authority = authority.upToFirstOccurrenceOf ("/", false, false)
                    .upToFirstOccurrenceOf ("?", false, false)
                    .upToFirstOccurrenceOf ("#", false, false);
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String host = authority, port;
    if (! authority.startsWith ("[") || authority.contains ("]:"))
    {
        const auto colon = authority.lastIndexOfChar (':');
        if (colon >= 0 && authority.substring (colon + 1).containsOnly ("0123456789"))
        {
            host = authority.substring (0, colon);
            port = authority.substring (colon + 1);
        }
    }
    if (host.isEmpty())
        return "null";

    if (port.isNotEmpty())
        port = juce::String (port.getLargeIntValue());
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
        port = {};

    return scheme + "://" + host.toLowerCase() + (port.isNotEmpty() ? ":" + port : juce::String());
}
} // namespace varno
