#pragma once

#include "fs2/testing/LegacyContainer.h"
#include "installed/test/ManifestChunk.h"
#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <string>

namespace varno::installed
{
/** Writes a sound-bank container at `file` whose manifest names `version`, with some sample bytes
    and the right digest of its body in its header, as an install leaves it. */
inline void writeBankContainer (const juce::File& file, const std::string& version, char sample = 's')
{
    file.getParentDirectory().createDirectory();
    {
        fs2::testing::LegacyContainerWriter writer (file, file.getFileNameWithoutExtension(), false);
        const std::string samples (3000, sample);
        juce::MemoryInputStream sampleData (samples.data(), samples.size(), false);
        writer.addFile ("Samples.bin", sampleData, (juce::int64) samples.size(), 0);
        const auto manifest =
            chunk ("<Manifest><Main><ContentVersion>" + version + "</ContentVersion></Main></Manifest>");
        juce::MemoryInputStream manifestData (manifest.data(), manifest.size(), false);
        writer.addFile (".__manifest__.", manifestData, (juce::int64) manifest.size(), 0);
        writer.finish();
    }
    auto bytes = testing::readBytes (file);
    const juce::MD5 digest (bytes.data() + 24, bytes.size() - 24);
    bytes.replace (8, 16, (const char*) digest.getChecksumDataArray(), 16);
    testing::writeBytes (file, bytes);
}
} // namespace varno::installed
