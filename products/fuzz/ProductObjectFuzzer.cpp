// libFuzzer target: a line of page arguments (JSON text, as the web view bridge receives it) read as
// the product page functions read it: the first argument as a list of product objects
// (clientProducts), as one product (clientDownload, clientVerify) and as a bare product id
// (clientPause...). Each product's type, id, name, version and file entries are read into a
// record; links are parsed; file names are mapped into a folder as the jobs map them.
// The readers may refuse an input only with std::runtime_error (the page's error texts); a file
// name must map inside its folder or be refused; the value must write back as JSON that parses.
// Built and run by tools/fuzz.sh.

#include "base/ChildPath.h"
#include "base/DynamicValue.h"
#include "products/ProductObject.h"

#include <cstdlib>
#include <stdexcept>

using namespace varno;
using namespace varno::products::productObject;
namespace productObject = varno::products::productObject;

namespace
{
struct Record
{
    juce::String type, name, version, link, torrent;
    juce::int64 productId = 0, installSize = 0; // installSize: of the last file
    juce::StringArray files;
};

void require (bool condition)
{
    if (! condition)
        std::abort();
}

const juce::File& installFolder()
{
    static const juce::File folder ("/nonexistent/fuzz/install");
    return folder;
}

void readFileName (const juce::String& name)
{
    if (const auto file = childPath (installFolder(), name))
        require (file->isAChildOf (installFolder()) && isSafeRelativeName (name));
    else
        require (! isSafeRelativeName (name));
}

void readLink (const juce::String& text)
{
    const juce::URL url (text);
    linkWithoutQuery (url);
    readFileName (fileNameOfLink (url));
}

Record readProduct (const juce::var& product)
{
    Record record;
    record.type = stringMember (product, "type");
    record.productId = int64Member (product, "id");
    record.name = stringMember (product, "name");
    record.version = stringMember (product, "version");
    const auto files = member (product, "files");
    const int count = size (files);

    for (int f = 0; f < count; ++f)
    {
        const auto entry = element (files, f);
        record.files.add (stringMember (entry, "name"));
        readFileName (record.files[f]);
        stringMember (entry, "os");
        readLink (stringMember (entry, "link"));
        readLink (stringMember (entry, "torrent"));
        record.installSize = int64Member (entry, "size");
    }

    return record;
}

template <typename Read>
void refusedOnlyWithPageErrors (Read&& read)
{
    try
    {
        read();
    }
    catch (const std::runtime_error&)
    {}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t length)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) length);
    DynamicValue arguments;

    try
    {
        arguments = DynamicValue::fromJson (text);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    // What the application writes back (router messages, the log) must be JSON again.
    const auto json = arguments.toJson();
    refusedOnlyWithPageErrors ([&] { DynamicValue::fromJson (json); });
    require (juce::JSON::parse ("[" + json + "]").size() == 1);

    refusedOnlyWithPageErrors (
        [&]
        {
            const auto first = arguments[0].getVar();
            refusedOnlyWithPageErrors ([&] { toInt64 (first); });
            refusedOnlyWithPageErrors ([&] { readProduct (first); });

            const int count = productObject::size (first);

            for (int i = 0; i < count; ++i)
                refusedOnlyWithPageErrors ([&] { readProduct (element (first, i)); });
        });
    return 0;
}
