#include "products/ProductObject.h"

#include <stdexcept>

namespace varno::products::productObject
{
namespace
{
[[noreturn]] void fail (const char* text)
{
    throw std::runtime_error (text);
}

const char* const notAnObject = "This type is not an object";
const char* const noSubElements = "This type doesn't have sub-elements";
const char* const notAnInt64 = "Value is not an int64";
} // namespace

juce::var member (const juce::var& object, const char* name)
{
    auto* dynamicObject = object.getDynamicObject();
    if (dynamicObject == nullptr)
        fail (notAnObject);
    return dynamicObject->getProperty (juce::Identifier (name));
}

juce::String stringMember (const juce::var& object, const char* name)
{
    const auto value = member (object, name);
    return value.isString() ? value.toString() : juce::String();
}

juce::int64 toInt64 (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64()))
        fail (notAnInt64);
    return static_cast<juce::int64> (value);
}

juce::int64 int64Member (const juce::var& object, const char* name)
{
    return toInt64 (member (object, name));
}

int size (const juce::var& value)
{
    if (const auto* array = value.getArray())
        return array->size();
    if (auto* dynamicObject = value.getDynamicObject())
        return dynamicObject->getProperties().size();
    fail (noSubElements);
}

juce::var element (const juce::var& value, int index)
{
    if (const auto* array = value.getArray())
        return (*array)[index];
    if (auto* dynamicObject = value.getDynamicObject())
        return dynamicObject->getProperties().getValueAt (index);
    fail (noSubElements);
}

juce::String linkWithoutQuery (const juce::URL& url)
{
    return url.toString (false);
}

juce::String fileNameOfLink (const juce::URL& url)
{
    return url.getFileName();
}
} // namespace varno::products::productObject
