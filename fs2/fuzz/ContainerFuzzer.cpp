// libFuzzer target: opens arbitrary bytes as a read-only container, resolves paths, lists and
// prints every directory and reads every file, enciphered ones included. An input that starts with
// the byte 'P' is a patch instead: the rest is applied to a copy of a small enciphered container,
// which is then read back whole. Built and run by tools/fuzz.sh.

#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Patch.h"
#include "fs2/fuzz/FuzzContainers.h"

#include <ostream>
#include <streambuf>
#include <set>
#include <unistd.h>

using namespace varno::fs2;

namespace
{
struct Walk
{
    int entriesLeft = 4000;
    std::set<juce::uint64> directoriesSeen;

    void file (File& f)
    {
        auto in = f.createInputStream();

        if (in == nullptr)
            return;

        char buffer[4096];
        juce::int64 budget = 1 << 18;

        while (budget > 0 && ! in->isExhausted())
        {
            const auto n = in->read (buffer, (int) sizeof (buffer));

            if (n <= 0)
                break;

            budget -= n;
        }

        in->setPosition (in->getTotalLength() / 2);
        in->read (buffer, 16);
    }

    void directory (Directory& d, juce::uint64 id)
    {
        if (! directoriesSeen.insert (id).second)
            return;

        d.find ("a");
        d.find ({});

        for (auto it = d.begin(), end = d.end(); it != end && --entriesLeft > 0; ++it)
        {
            auto* object = it->value.get();

            if (auto* sub = dynamic_cast<Directory*> (object))
                directory (*sub, it->value.getId());
            else if (auto* f = dynamic_cast<File*> (object))
                file (*f);
        }
    }
};

// Files of cipher mode 2 in the seeds are enciphered with this data cipher.
constexpr const char* dataCipher = "light";
constexpr const char* dataKey = "fuzz";

void walkAll (FileSystem& fs)
{
    auto root = fs.getRootDirectory();

    if (auto* directory = root.get())
        Walk().directory (*directory, root.getId());
}

const juce::File& scratchFile()
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("fs2-fuzz-" + juce::String ((int) getpid()) + ".zyb");
    return file;
}
/** Where listings go: nowhere, so that the fuzzer's output stays readable. */
std::ostream& discarded()
{
    struct Discard : std::streambuf
    {
        int overflow (int c) override { return c; }
    };

    static Discard sink;
    static std::ostream stream (&sink);
    return stream;
}
} // namespace

/** A container with directories and files of every cipher mode, made once; patches are applied to
    copies of it. */
const juce::File& patchTemplate()
{
    static const juce::File file = []
    {
        auto made = scratchFile().getSiblingFile ("fs2-fuzz-template-" + juce::String ((int) getpid()) + ".zyb");
        fuzz::makeSmallContainer (made, { 0, 1, 2 }, dataCipher, dataKey);
        return made;
    }();
    return file;
}

void applyPatch (const uint8_t* data, size_t size)
{
    const auto& container = scratchFile();
    const auto patch = container.withFileExtension ("patch");

    if (! patchTemplate().copyFileTo (container) || ! patch.replaceWithData (data, size))
        return;

    {
        FileSystem fs (container, OpenMode::readWrite);
        fs.setCrypter (dataCipher, dataKey);
        PatchReport report;
        fs.applyPatch (patch, &report);
    }

    FileSystem fs (container, OpenMode::readOnly);
    fs.setCrypter (dataCipher, dataKey);
    fs.verifyChecksum();
    walkAll (fs);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 0 && data[0] == 'P')
    {
        applyPatch (data + 1, size - 1);
        return 0;
    }

    const auto& file = scratchFile();

    if (! file.replaceWithData (data, size))
        return 0;

    {
        FileSystem fs (file, OpenMode::readOnly);
        fs.setCrypter (dataCipher, dataKey);
        fs.isValid();
        fs.getVersion();
        fs.verifyChecksum();

        for (auto path : { "", "/", ".__manifest__.", "/a/b", "a//b/", "/../x" })
            if (auto* f = dynamic_cast<File*> (fs.getINode (path).get()))
                Walk().file (*f);

        auto root = fs.getRootDirectory();

        if (auto* directory = root.get())
        {
            Walk().directory (*directory, root.getId());
            directory->print (discarded());

            if (auto* tree = directory->index.get())
            {
                tree->find ("b");
                (void) tree->dump();
            }
        }
    }

    return 0;
}
