// libFuzzer target: a patch file as an update by patches applies it to an installed sound bank's
// container. A copy of a small container (folders, plain and lightly enciphered files, made once)
// is checked to be a changeable container, opened for writing without a checksum on closing,
// patched, and then read file by file for its content digest, as the client checks a patched
// container before it replaces the installed one. Built and run by tools/fuzz.sh.

#include "fs2/ContentDigest.h"
#include "fs2/FileSystem.h"
#include "fs2/Patch.h"
#include "fs2/fuzz/FuzzContainers.h"

#include <cstdlib>
#include <unistd.h>

using namespace varno::fs2;

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("patch-fuzz-" + juce::String ((int) getpid()) + "-" + name);
}

/** The installed container the patches apply to: "/a", "/a/b", "/a/x", "/a/b/y" and "/z". */
const juce::File& installedContainer()
{
    static const juce::File file = []
    {
        auto made = scratch ("installed.zyb");
        fuzz::makeSmallContainer (made, { 0, 1 });
        require (contentDigestOfContainer (made).has_value());
        return made;
    }();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    installedContainer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto copy = scratch ("copy.zyb");
    static const auto patch = scratch ("bank.patch");

    if (! installedContainer().copyFileTo (copy) || ! patch.replaceWithData (data, size))
        return 0;

    {
        FileSystem reading (copy, OpenMode::readOnly);
        require (reading.isValid() && reading.getVersion() >= 3);
    }

    bool appliedWhole = false;
    {
        FileSystem container (copy, OpenMode::readWrite);
        require (container.getOutput() != nullptr && container.isValid());
        container.setChecksumOnClose (false);
        PatchReport report;
        appliedWhole = container.applyPatch (patch, &report) && report.problems.isEmpty();
        juce::StringArray problems;
        appliedWhole = container.close (&problems) && appliedWhole;
    }

    // A patch that applied without a problem leaves a container whose every file reads in full.
    const auto digest = contentDigestOfContainer (copy);
    require (digest.has_value() || ! appliedWhole);
    return 0;
}
