// libFuzzer target: a line of page arguments (JSON text, as the web view bridge receives it) read by
// the product page functions' own readers: the first argument as a list of product objects
// (clientProducts), as one product (clientDownload, clientVerify, clientDelete) and as a bare
// product id (clientPause...). A sound bank's "files" are read as its install reads them, patches
// included; every name is checked as the jobs check it and every link mapped to the temporary file
// its download would write.
// The readers may refuse an input only with std::runtime_error (the page's error texts); a name
// the check lets through and every download's file must stay inside their folders; a patch kept
// must be complete and name one of the product's containers; the value must write back as JSON
// that parses. Built and run by tools/fuzz.sh.

#include "base/ChildPath.h"
#include "base/JsonReader.h"
#include "base/DynamicValue.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/SoundBankFiles.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <stdexcept>

using namespace varno;
using namespace varno::products;
using namespace varno::products::productObject;
namespace productObject = varno::products::productObject;

namespace
{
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

const juce::File& temporaryFolder()
{
    static const juce::File folder ("/nonexistent/fuzz/temporary");
    return folder;
}

void readNames (const juce::StringArray& names)
{
    const bool accepted = unsafeNameError (names).isEmpty();
    for (const auto& name : names)
    {
        const auto file = safeChild (installFolder(), name);
        require (file == juce::File() || file.isAChildOf (installFolder()));
        require (! accepted || file != juce::File());
    }
}

void readLink (juce::int64 productId, int place, const juce::String& link)
{
    const juce::URL url (link);
    refusedLinkError (link);
    linkWithoutQuery (url);
    const auto download = place == 0 ? productTempFile (temporaryFolder(), productId, url)
                                     : patchTempFile (temporaryFolder(), productId, place, url);
    require (download == juce::File() || isTemporaryFile (download, temporaryFolder()));
}

void readSoundBank (const juce::var& product, juce::int64 productId)
{
    const auto read = readSoundBankFiles (member (product, "files"));
    readNames (read.names);
    readLink (productId, 0, read.link);
    readLink (productId, 0, read.torrent);
    for (const auto& patch : read.patches)
    {
        const int place = read.names.indexOf (patch.container) + 1;
        require (place > 0 && patch.from.isNotEmpty() && patch.size >= 0 && patch.digest.length() == 32);
        readLink (productId, place, patch.url.toString (true));
    }
}

void readProduct (const juce::var& product)
{
    const auto type = stringMember (product, "type");
    const auto productId = int64Member (product, "id");
    stringMember (product, "name");
    stringMember (product, "version");
    if (type == "sound")
        readSoundBank (product, productId);

    // What verify and delete read of any product: the names alone.
    const auto files = member (product, "files");
    const int count = size (files);
    juce::StringArray names;
    for (int f = 0; f < count; ++f)
    {
        const auto entry = element (files, f);
        names.add (stringMember (entry, "name"));
        stringMember (entry, "os");
        readLink (productId, 0, stringMember (entry, "link"));
    }
    readNames (names);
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

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The readers warn of the patches they leave out; the fuzzer's output stays readable.
    spdlog::set_default_logger (
        std::make_shared<spdlog::logger> ("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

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
    readJson (json);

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
