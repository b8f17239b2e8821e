// Searches the folders given on the command line (recursively) for sound-bank containers as the
// installed-products scan does, and prints their paths, one per line, as find(1) does.
// Usage: bench_installed_scan FOLDER...

#include "installed/SoundBankFolders.h"

#include <cstdio>

int main (int argc, char** argv)
{
    std::vector<varno::installed::SoundBankFolder> folders;
    for (int i = 1; i < argc; ++i)
        folders.push_back ({ juce::File (juce::String (juce::CharPointer_UTF8 (argv[i]))), true });

    // Written as find(1) writes them: through the standard output's buffer, the toolkit's own
    // UTF-8 text of each path without a copy.
    for (const auto& file : varno::installed::findSoundBankFiles (folders))
    {
        std::fputs (file.getFullPathName().toRawUTF8(), stdout);
        std::fputc ('\n', stdout);
    }
    return std::fflush (stdout) == 0 ? 0 : 1;
}
