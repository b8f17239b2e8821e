// libFuzzer target: arbitrary bytes as a registry store file (the current user's hive), read as
// tavik-reg and the installers read it: every key listed, every value listed and read. Then one
// text and one binary value taken from the file are written under a new key; they must read back
// unchanged, and everything read before must still read the same (a damaged file reads empty and
// is kept aside, so it has nothing to keep). Built and run by tools/fuzz.sh.

#include "platform/FileRegistryStore.h"

#include <cstdlib>
#include <map>
#include <unistd.h>

using namespace varno::platform;

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** Everything a walk reads: each key's path with its listed values. */
using Contents = std::map<juce::String, std::vector<std::pair<juce::String, RegistryValue>>>;

struct Walk
{
    FileRegistryStore& store;
    Contents contents;
    int keysLeft;
    std::optional<RegistryValue> someText, someBytes;

    void key (const RegistryKey& key, int depth)
    {
        if (--keysLeft < 0 || depth > 24 || ! store.keyExists (key))
            return;

        const auto values = store.listValues (key);

        if (values.has_value())
        {
            contents[key.toString()] = *values;

            int reads = 4;

            for (const auto& [name, value] : *values)
            {
                if (--reads >= 0)
                    store.getValue (key, name);

                value.rawBytes();
                auto& kept = value.type == RegistryValue::Type::text ? someText : someBytes;

                if (! kept.has_value())
                    kept = value;
            }
        }

        if (const auto subkeys = store.listSubkeys (key))
        {
            for (const auto& name : *subkeys)
            {
                if (name.isEmpty() || name.containsChar ('\\'))
                    continue;

                auto sub = key;
                sub.path.add (name);
                this->key (sub, depth + 1);
            }
        }
    }
};

// Each operation of the store reads and parses the whole file afresh: a few dozen keys keep one
// input to a few milliseconds.
constexpr int keysRead = 32;

/** Reads at most `keys` keys, depth first in the order they are listed. */
Contents readAll (FileRegistryStore& store, int keys, Walk* walked = nullptr)
{
    Walk walk{ store, {}, keys, {}, {} };
    walk.key (RegistryKey{ RegistryHive::currentUser, RegistryView::defaultView, {} }, 0);

    if (walked != nullptr)
    {
        walked->someText = walk.someText;
        walked->someBytes = walk.someBytes;
    }

    return walk.contents;
}

const juce::File& storeFolder()
{
    static const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("registry-fuzz-" + juce::String ((int) getpid()));
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& folder = storeFolder();
    folder.deleteRecursively();

    if (! folder.createDirectory())
        return 0;

    FileRegistryStore store (folder);

    if (! store.fileFor (RegistryHive::currentUser, RegistryView::defaultView).replaceWithData (data, size))
        return 0;

    Walk walked{ store, {}, 0, {}, {} };
    const auto before = readAll (store, keysRead, &walked);

    const RegistryKey written{ RegistryHive::currentUser, RegistryView::defaultView, { "FuzzWritten" } };
    const auto text = walked.someText.value_or (RegistryValue::fromText ("text"));
    const auto bytes = walked.someBytes.value_or (RegistryValue::fromBytes (juce::MemoryBlock ("\0\1", 2)));

    if (store.keyExists (written))
        return 0; // the input holds that key already: what it keeps is the input's business

    require (store.setValue (written, "Text", text));
    require (store.setValue (written, "Bytes", bytes));
    require (store.getValue (written, "Text") == text);
    require (store.getValue (written, "Bytes") == bytes);

    auto after = readAll (store, keysRead + 1); // the new key takes one place in the walk
    after.erase (written.toString());
    require (after.size() == before.size());

    for (const auto& [path, values] : before)
        require (after.count (path) == 1 && after[path] == values);

    require (store.deleteKey (written));
    return 0;
}
