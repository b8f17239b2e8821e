#include "products/ProductObject.h"

#include "base/DynamicValue.h"
#include "transfer/UserInformation.h"

namespace varno::products::productObject
{
// The reading rules are those of the page's value type, with its error texts.

juce::var member (const juce::var& object, const char* name)
{
    return DynamicValue (object)[name].getVar();
}

juce::String stringMember (const juce::var& object, const char* name)
{
    const auto value = member (object, name);
    return value.isString() ? value.toString() : juce::String();
}

juce::int64 toInt64 (const juce::var& value)
{
    return DynamicValue (value).getInt64();
}

juce::int64 int64Member (const juce::var& object, const char* name)
{
    return toInt64 (member (object, name));
}

int size (const juce::var& value)
{
    return DynamicValue (value).size();
}

juce::var element (const juce::var& value, int index)
{
    return DynamicValue (value)[index].getVar();
}

ProductKind kindOf (const juce::var& product)
{
    const auto type = stringMember (product, "type");
    if (type == "sound")
        return ProductKind::soundBank;
    if (type == "soft")
        return ProductKind::application;
    return ProductKind::other;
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
