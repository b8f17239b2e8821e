/*
 * Implements DynamicValue over juce::var: typed getters check the var's type and throw
 * std::runtime_error with fixed texts otherwise, and subscripts and mutators reach into the array
 * or object the var shares. fromJson first scans for digit runs long enough to exceed int64 and
 * only then rewrites such integers with a fraction; both paths end in readJson. jsonObject builds
 * an object var from ordered name/value pairs.
 */
#include "base/DynamicValue.h"

#include "base/JsonReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varno
{
namespace
{
[[noreturn]] void fail (const char* text)
{
    throw std::runtime_error (text);
}

/** `json` with each integer literal beyond the int64 range written with a fraction (".0"), so
    that the toolkit's parser reads it as a double instead of overflowing its int64 digits into a
    wrong integer. The range is taken by magnitude, as the parser takes it: -2^63 is beyond it too.
    Strings and everything else are left as they are. */
std::string withLargeIntegersAsDoubles (const std::string& json)
{
    // The largest int64, 2^63 - 1; digit strings of equal length compare in the same order as
    // their numbers.
    static const std::string largest = "9223372036854775807";
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    // A digit right after one of these belongs to a number already seen, an exponent or a word,
    // not a new integer: in "1.5e20" only the leading "1" is examined.
    const auto continuesToken = [&] (char c)
    {
        return isDigit (c) || c == '.' || c == '_'
               || juce::CharacterFunctions::isLetter ((juce::juce_wchar) (unsigned char) c);
    };

    std::string result;
    result.reserve (json.size());
    char quote = 0;

    for (size_t i = 0; i < json.size();)
    {
        const char c = json[i];

        // Inside a string every character is copied, and a backslash copies the next one too, so
        // an escaped quote does not end the string.
        if (quote != 0)
        {
            result += c;
            ++i;
            if (c == '\\' && i < json.size())
                result += json[i++];
            else if (c == quote)
                quote = 0;
            continue;
        }

        // The opening quote itself falls through to the branch below, which copies it.
        if (c == '"' || c == '\'')
            quote = c;

        if (! isDigit (c) || (i > 0 && continuesToken (json[i - 1])))
        {
            result += c;
            ++i;
            continue;
        }

        auto end = i;
        while (end < json.size() && isDigit (json[end]))
            ++end;

        const auto digits = json.substr (i, end - i);
        result += digits;
        i = end;

        if (end < json.size() && (json[end] == '.' || json[end] == 'e' || json[end] == 'E'))
            continue; // a double already

        // Leading zeros are dropped first; for all zeros find_first_not_of gives npos and min
        // clamps it to an empty string. Example: "9223372036854775808" has 19 significant digits
        // and compares greater than largest, so it becomes "9223372036854775808.0";
        // "-9223372036854775808" gets the same, as the minus sign is copied separately.
        const auto significant = digits.substr (std::min (digits.find_first_not_of ('0'), digits.size()));
        if (significant.size() > largest.size() || (significant.size() == largest.size() && significant > largest))
            result += ".0";
    }

    return result;
}

constexpr const char* notAnObject = "This type is not an object";
constexpr const char* noSubElements = "This type doesn't have sub-elements";
} // namespace

DynamicValue::DynamicValue (const juce::var& v) : value (v) {}
DynamicValue::DynamicValue (bool v) : value (v) {}
DynamicValue::DynamicValue (int v) : value (v) {}
DynamicValue::DynamicValue (juce::int64 v) : value (v) {}
DynamicValue::DynamicValue (double v) : value (v) {}
DynamicValue::DynamicValue (const char* text) : value (juce::String::fromUTF8 (text)) {}
DynamicValue::DynamicValue (const juce::String& text) : value (text) {}
DynamicValue::DynamicValue (const std::string& text) : value (juce::String::fromUTF8 (text.data(), (int) text.size()))
{}

DynamicValue DynamicValue::object()
{
    return DynamicValue (juce::var (new juce::DynamicObject()));
}

DynamicValue DynamicValue::array()
{
    return DynamicValue (juce::var (juce::Array<juce::var>()));
}

DynamicValue DynamicValue::fromJson (const juce::String& json)
{
    // Only a run of 19 digits or more can be an integer beyond the int64 range; text without one
    // is read as it is, without a copy.
    const auto* bytes = json.toRawUTF8();
    size_t run = 0, longestRun = 0;
    // Scans raw UTF-8 bytes; bytes of multi-byte characters are never ASCII digits, so they reset
    // the run.
    for (const auto* c = bytes; *c != 0; ++c)
    {
        run = (*c >= '0' && *c <= '9') ? run + 1 : 0;
        longestRun = std::max (longestRun, run);
    }
    // 19 is the digit count of the largest int64, so shorter runs cannot exceed it; a 19-digit run
    // within range passes through the rewrite unchanged.
    if (longestRun < 19)
        return DynamicValue (readJson (json));

    const auto text = withLargeIntegersAsDoubles (json.toStdString());
    return DynamicValue (readJson (juce::String::fromUTF8 (text.data(), (int) text.size())));
}

juce::int64 DynamicValue::getInt64() const
{
    // isInt64 accepts both int and int64 vars, so small integers read from JSON are returned too.
    if (! isInt64())
        fail ("Value is not an int64");
    return static_cast<juce::int64> (value);
}

bool DynamicValue::getBool() const
{
    if (! isBool())
        fail ("Value is not a bool");
    return static_cast<bool> (value);
}

double DynamicValue::getFloat64() const
{
    if (! isFloat64())
        fail ("Value is not a float64");
    return static_cast<double> (value);
}

juce::String DynamicValue::getString() const
{
    if (! isString())
        fail ("Value is not a string");
    return value.toString();
}

juce::String DynamicValue::getStringOr (const juce::String& fallback) const
{
    return isString() ? value.toString() : fallback;
}

int DynamicValue::size() const
{
    if (auto* elements = value.getArray())
        return elements->size();
    if (auto* object = value.getDynamicObject())
        return object->getProperties().size();
    // fail never returns, so no value is needed after it.
    fail (noSubElements);
}

DynamicValue DynamicValue::operator[] (int index) const
{
    // Arrays are tried before objects; on an object the index counts members in their stored
    // order.
    if (auto* elements = value.getArray())
    {
        if (! juce::isPositiveAndBelow (index, elements->size()))
            fail ("Index out of range");
        return DynamicValue (elements->getReference (index));
    }
    if (auto* object = value.getDynamicObject())
    {
        const auto& members = object->getProperties();
        if (! juce::isPositiveAndBelow (index, members.size()))
            fail ("Index out of range");
        return DynamicValue (members.getValueAt (index));
    }
    fail (noSubElements);
}

DynamicValue DynamicValue::operator[] (const char* name) const
{
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        fail (notAnObject);
    // An empty or null name matches no member and gives null instead of throwing.
    if (name == nullptr || *name == 0)
        return {};
    // The names of an object are few: they are compared as text, without making `name` an
    // identifier (a lookup in the toolkit's locked pool of names).
    for (const auto& member : object->getProperties())
        if (std::strcmp (member.name.getCharPointer().getAddress(), name) == 0)
            return DynamicValue (member.value);
    return {};
}

bool DynamicValue::hasMember (const juce::String& name) const
{
    auto* object = value.getDynamicObject();
    // Unlike the subscript by name, a non-object gives false here rather than throwing.
    return object != nullptr && name.isNotEmpty() && object->hasProperty (name);
}

DynamicValue& DynamicValue::setMember (const juce::String& name, const DynamicValue& member)
{
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        fail (notAnObject);
    // Stores member's var, so an array or object in it is shared with the caller's value, not
    // copied.
    object->setProperty (name, member.value);
    return *this;
}

DynamicValue& DynamicValue::append (const DynamicValue& element)
{
    auto* elements = value.getArray();
    if (elements == nullptr)
        fail (noSubElements);
    elements->add (element.value);
    return *this;
}

juce::String DynamicValue::toJson() const
{
    // The true argument asks juce::JSON for output on one line.
    return juce::JSON::toString (value, true);
}

juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The var takes a reference-counted hold on the new object, so no delete is needed.
    auto* result = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        result->setProperty (juce::Identifier (name), value);
    return juce::var (result);
}
} // namespace varno
