#include "products/ProductObject.h"

#include "platform/DynamicValue.h"
#include "transfer/UserInformation.h"

namespace varno::products::productObject
{
// The reading rules are those of the page's value type, with its error texts.

juce::var member (const juce::var& object, const char* name)
{
    return platform::DynamicValue (object)[name].getVar();
}

juce::String stringMember (const juce::var& object, const char* name)
{
    const auto value = member (object, name);
    return value.isString() ? value.toString() : juce::String();
}

juce::int64 toInt64 (const juce::var& value)
{
    return platform::DynamicValue (value).getInt64();
}

juce::int64 int64Member (const juce::var& object, const char* name)
{
    return toInt64 (member (object, name));
}

int size (const juce::var& value)
{
    return platform::DynamicValue (value).size();
}

juce::var element (const juce::var& value, int index)
{
    return platform::DynamicValue (value)[index].getVar();
}

juce::String linkWithoutQuery (const juce::URL& url)
{
    return juce::String::fromUTF8 (
        transfer::addressWithoutUserInformation (url.toString (false).toStdString()).c_str());
}

juce::String fileNameOfLink (const juce::URL& url)
{
    return url.getFileName();
}
} // namespace varno::products::productObject
