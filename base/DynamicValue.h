#pragma once

#include <juce_core/juce_core.h>

namespace varno
{
/** A JSON-shaped value (null, bool, integer, double, string, array, object) as it crosses between
    the page and the application: the page functions' arguments and answers, and router messages.

    It wraps a `juce::var`. Typed accessors throw `std::runtime_error` when the value has another
    type, with these texts, which reach the page and the log unchanged:
        getInt64      "Value is not an int64"       (JSON integers only; 3.0 is a double, and so
                                                     is an integer beyond +-(2^63 - 1) read by fromJson)
        getString     "Value is not a string"
        getBool       "Value is not a bool"
        getFloat64    "Value is not a float64"       (doubles only)
        ["name"]      "This type is not an object"   (a missing member gives null)
        [index], size "This type doesn't have sub-elements"  (arrays and objects have them)
        [index]       "Index out of range"
    Copies share arrays and objects, as `juce::var` does; `clone` makes an independent copy.
    Not thread-safe: one thread at a time per shared array or object. */
class DynamicValue
{
public:
    DynamicValue() = default; // null
    DynamicValue (const juce::var& value);
    DynamicValue (bool value);
    DynamicValue (int value);
    DynamicValue (juce::int64 value);
    DynamicValue (double value);
    DynamicValue (const char* text);
    DynamicValue (const juce::String& text);
    DynamicValue (const std::string& text);

    static DynamicValue object();
    static DynamicValue array();

    /** Parses JSON text with `readJson` (base/JsonReader.h). Throws std::runtime_error "JSON: " +
        the reason when the text is not JSON or nests too deep. */
    static DynamicValue fromJson (const juce::String& json);

    bool isVoid() const { return value.isVoid() || value.isUndefined(); }
    bool isBool() const { return value.isBool(); }
    bool isInt64() const { return value.isInt() || value.isInt64(); }
    bool isFloat64() const { return value.isDouble(); }
    bool isString() const { return value.isString(); }
    bool isArray() const { return value.isArray(); }
    bool isObject() const { return value.getDynamicObject() != nullptr; }

    juce::int64 getInt64() const;
    bool getBool() const;
    double getFloat64() const;
    juce::String getString() const;

    /** The text of a string, else `fallback` (never throws). */
    juce::String getStringOr (const juce::String& fallback) const;

    /** Number of elements of an array or members of an object. */
    int size() const;

    /** An element of an array, or the member at that position of an object. */
    DynamicValue operator[] (int index) const;

    /** A member of an object; null when the object has no such member. */
    DynamicValue operator[] (const char* name) const;
    DynamicValue operator[] (const juce::String& name) const { return (*this)[name.toRawUTF8()]; }

    bool hasMember (const juce::String& name) const;

    /** Adds or replaces a member, keeping the order of first insertion. Requires an object
        (throws "This type is not an object"). Returns *this for chaining. */
    DynamicValue& setMember (const juce::String& name, const DynamicValue& member);

    /** Appends an element. Requires an array (throws "This type doesn't have sub-elements"). */
    DynamicValue& append (const DynamicValue& element);

    DynamicValue clone() const { return DynamicValue (value.clone()); }

    /** Compact JSON on one line, with ", " between elements and ": " after member names. */
    juce::String toJson() const;

    const juce::var& getVar() const { return value; }

private:
    juce::var value;
};
/** A JSON object with `members`, in the given order (the order in which it is written). */
juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> members);
} // namespace varno
