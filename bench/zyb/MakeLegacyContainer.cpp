// zyb-bench-legacy OUT.zyb FILE: writes a version-2 container (BlowFish name cipher, names
// enciphered) whose root holds FILE enciphered with that cipher (cipher mode 1).

#include "fs2/testing/LegacyContainer.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: zyb-bench-legacy OUT.zyb FILE" << std::endl;
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto out = cwd.getChildFile (argv[1]);
    const auto source = cwd.getChildFile (argv[2]);
    juce::FileInputStream in (source);
    if (! in.openedOk())
    {
        std::cerr << source.getFullPathName() << ": cannot be read" << std::endl;
        return 1;
    }

    varno::fs2::testing::LegacyContainerWriter writer (out, out.getFileNameWithoutExtension(), true);
    writer.addFile (source.getFileName(), in, in.getTotalLength(), 1);
    if (! writer.finish())
    {
        std::cerr << out.getFullPathName() << ": cannot be written" << std::endl;
        return 1;
    }
    return 0;
}
