// Searches the folders given on the command line (recursively) for sound-bank containers as the
// installed-products scan does, and prints their paths, one per line, as find(1) does.
// Usage: bench_installed_scan FOLDER...

#include "installed/SoundBankFolders.h"

#include <iostream>

int main (int argc, char** argv)
{
    std::vector<varno::installed::SoundBankFolder> folders;
    for (int i = 1; i < argc; ++i)
        folders.push_back ({ juce::File (juce::String (juce::CharPointer_UTF8 (argv[i]))), true });

    const auto found = varno::installed::findSoundBankFiles (folders);
    std::string out;
    for (const auto& file : found)
        out += file.getFullPathName().toStdString() + "\n";
    std::cout << out << std::flush;
    return 0;
}
