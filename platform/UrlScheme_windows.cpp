#include "platform/UrlScheme.h"

#include "platform/Registry.h"

namespace varno::platform
{
bool registerUrlScheme (const juce::String& scheme, const juce::String& applicationName, const juce::File& executable)
{
    juce::ignoreUnused (applicationName);

    // The user's own classes key, which every user may write; HKEY_CLASSES_ROOT shows it merged
    // over the machine's.
    const auto key = "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme + "\\";
    const auto quoted = executable.getFullPathName().quoted();

    bool ok = Registry::setValue (key + "URL Protocol", {});
    ok = Registry::setValue (key + "Content Type", "application/x-" + scheme) && ok;
    ok = Registry::setValue (key + "DefaultIcon\\", quoted + ",1") && ok;
    ok = Registry::setValue (key + "shell\\open\\command\\", quoted + " %1") && ok;
    return ok;
}
} // namespace varno::platform
