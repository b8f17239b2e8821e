#pragma once

// What the container fuzzers share: the small container that patches are applied to.

#include "fs2/FileSystem.h"

#include <initializer_list>

namespace varno::fs2::fuzz
{
/** Makes `file` a container holding the folders "/a" and "/a/b" and the files "/a/x", "/a/b/y"
    and "/z" of 700 bytes each, stored in the cipher modes `modes` names in turn (with the data
    cipher `cipher`/`key` when `cipher` is given). */
inline void makeSmallContainer (const juce::File& file, std::initializer_list<int> modes, const char* cipher = nullptr,
                                const char* key = nullptr)
{
    file.deleteFile();
    FileSystem fs (file, OpenMode::create);
    if (cipher != nullptr)
        fs.setCrypter (cipher, key);
    fs.createDirectory ("/a");
    fs.createDirectory ("/a/b");
    const std::string data (700, 'd');
    auto mode = modes.begin();

    for (auto path : { "/a/x", "/a/b/y", "/z" })
    {
        juce::MemoryInputStream in (data.data(), data.size(), false);
        fs.createFile (path, (juce::int64) data.size(), in, *mode);
        if (++mode == modes.end())
            mode = modes.begin();
    }
}
} // namespace varno::fs2::fuzz
