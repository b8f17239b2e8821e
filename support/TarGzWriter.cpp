/*
 * Builds a ustar archive in an in-memory stream. Each addFile appends a 512-byte header, the
 * file's bytes and zero padding. finish gzips the stream in chunks and adds the two end blocks to
 * the compressed copy only, so files can still be added and finish called again.
 */
#include "support/TarGzWriter.h"

#include "support/BundleFile.h"

#include <algorithm>
#include <stdexcept>

namespace varno::support
{
namespace
{
/** Writes `value` as zero-padded octal text of `size` - 1 digits and a NUL at `field`. */
void putOctal (char* field, size_t size, juce::int64 value)
{
    // The last byte is the NUL and the digits fill the rest from right to left, so size 8 and
    // value 0600 give "0000600"; higher digits that do not fit are dropped.
    field[size - 1] = 0;
    for (size_t i = size - 1; i-- > 0;)
    {
        field[i] = (char) ('0' + (value & 7));
        value >>= 3;
    }
}
} // namespace

TarGzWriter::TarGzWriter (juce::Time modificationTime) : seconds (modificationTime.toMilliseconds() / 1000) {}

void TarGzWriter::addFile (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto utf8 = name.toStdString();
    // The 100-byte name field must keep at least one NUL, so 99 bytes is the longest name.
    if (utf8.empty() || utf8.size() >= nameSize)
        throw std::invalid_argument ("tar: a file name must have 1 to 99 bytes: " + utf8);
    if ((juce::int64) bytes.getSize() > maximumFileSize)
        throw std::invalid_argument ("tar: file too large: " + utf8);

    char header[blockSize] = {};
    std::copy (utf8.begin(), utf8.end(), header);
    putOctal (header + modeOffset, 8, 0600);
    // The mask keeps an id within the seven octal digits that an 8-byte field holds before its
    // NUL.
    putOctal (header + userIdOffset, 8, bundleUserId() & 07777777);
    putOctal (header + groupIdOffset, 8, bundleGroupId() & 07777777);
    putOctal (header + sizeOffset, 12, (juce::int64) bytes.getSize());
    putOctal (header + timeOffset, 12, seconds);
    header[typeOffset] = '0';
    std::copy_n ("ustar", 6, header + magicOffset);
    std::copy_n ("00", 2, header + versionOffset);

    // The sum is taken as if the checksum field were eight spaces. At most it is 512 × 255 =
    // 130560, which needs six octal digits.
    std::fill_n (header + checksumOffset, checksumSize, ' ');
    unsigned int sum = 0;
    for (const auto c : header)
        sum += (unsigned char) c;
    putOctal (header + checksumOffset, 7, sum);
    header[checksumOffset + 7] = ' ';

    tar.write (header, blockSize);
    tar.write (bytes.getData(), bytes.getSize());
    // For example, a 700-byte file leaves 700 % 512 = 188, so 324 zeros complete its second block.
    if (const auto rest = bytes.getSize() % blockSize; rest != 0)
        tar.writeRepeatedByte (0, blockSize - rest);
}

juce::MemoryBlock TarGzWriter::finish (const std::atomic<bool>* stop) const
{
    // The stop flag is checked once before each 1 MiB chunk.
    constexpr size_t chunkSize = 1 << 20;
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream gzip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        const auto* data = static_cast<const char*> (tar.getData());
        for (size_t at = 0; at < tar.getDataSize(); at += chunkSize)
        {
            if (stop != nullptr && stop->load())
                throw std::runtime_error ("stopped");
            gzip.write (data + at, std::min (chunkSize, tar.getDataSize() - at));
        }
        // The end blocks go only into the compressed copy and never into tar.
        gzip.writeRepeatedByte (0, 2 * blockSize);
        gzip.flush();
    }
    return compressed.getMemoryBlock();
}
} // namespace varno::support
