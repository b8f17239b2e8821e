#pragma once

#include <juce_core/juce_core.h>

namespace varno::products
{
/** What a product object describes, by its "type": "sound" a sound bank, "soft" an application;
    anything else (other cases, a missing member) is a product no command acts on. */
enum class ProductKind
{
    soundBank,
    application,
    other
};

/** Reading the product objects the page sends to the product page functions.

    A product object is a JSON object with "type" ("sound" or "soft"), "id" (integer), "name",
    "version" and "files" (an array of file entries). These helpers apply the same rules to every
    command and fail with the texts the page's other functions use, so the page sees one kind of
    error whatever the command:
        a member of something that is not an object     "This type is not an object"
        the count or an element of a non-array/object   "This type doesn't have sub-elements"
        an integer that is missing or of another type   "Value is not an int64"
    All throw std::runtime_error; any thread. */
namespace productObject
{
/** The member `name` of `object`, void when absent. Throws when `object` is not an object. */
juce::var member (const juce::var& object, const char* name);

/** The text of a string member; the empty string when the member is missing or not a string. */
juce::String stringMember (const juce::var& object, const char* name);

/** An integer member (a JSON integer, not a number with a fraction). */
juce::int64 int64Member (const juce::var& object, const char* name);

/** `value` as an integer (the bare product id of pause, resume and cancel). */
juce::int64 toInt64 (const juce::var& value);

/** The number of elements of an array (or members of an object). */
int size (const juce::var& value);

/** Element `index` of an array (or the value of the member at that position of an object). */
juce::var element (const juce::var& value, int index);

/** The kind the product object's "type" names; throws when `product` is not an object. */
ProductKind kindOf (const juce::var& product);

/** The text of a download link without its query part and with its user information (a user
    name, a password) hidden, for messages and log lines. */
juce::String linkWithoutQuery (const juce::URL& url);

/** The last segment of a link's path, without the query: the name of its download's file. */
juce::String fileNameOfLink (const juce::URL& url);
} // namespace productObject
} // namespace varno::products
