#pragma once

// Test helpers that put files into containers and read them back as bytes.

#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <string>

namespace varno::fs2::testing
{
/** `n` bytes of noise, the same for the same seed. */
inline std::string bytesOf (size_t n, int seed)
{
    juce::Random random (seed);
    std::string s (n, '\0');
    for (auto& c : s)
        c = (char) random.nextInt (256);
    return s;
}

/** Creates the file at `path` holding `data`, stored in cipher mode `mode`. */
inline Handle<File> addFile (FileSystem& fs, const juce::String& path, const std::string& data, int mode)
{
    juce::MemoryInputStream in (data.data(), data.size(), false);
    return fs.createFile (path, (juce::int64) data.size(), in, mode);
}

/** The plain data of the file at `path`: "<missing>" when there is no such file, "<null>" when it
    cannot be opened. */
inline std::string readFile (FileSystem& fs, const juce::String& path)
{
    Handle<File> file (fs.getINode (path));
    if (file.get() == nullptr)
        return "<missing>";
    auto in = file->createInputStream();
    if (in == nullptr)
        return "<null>";
    juce::MemoryOutputStream out;
    out.writeFromInputStream (*in, -1);
    return out.getDataSize() == 0 ? std::string() : std::string ((const char*) out.getData(), out.getDataSize());
}
} // namespace varno::fs2::testing
