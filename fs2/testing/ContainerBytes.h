#pragma once

// Byte-level helpers for tests of the container format: reading and patching little-endian fields
// of a container file, and laying out records by hand.

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

namespace varno::fs2::testing
{
inline juce::int32 int32At (const std::string& bytes, size_t offset)
{
    juce::uint32 v = 0;
    std::memcpy (&v, bytes.data() + offset, 4);
    return (juce::int32) juce::ByteOrder::swapIfBigEndian (v);
}

inline juce::int64 int64At (const std::string& bytes, size_t offset)
{
    juce::uint64 v = 0;
    std::memcpy (&v, bytes.data() + offset, 8);
    return (juce::int64) juce::ByteOrder::swapIfBigEndian (v);
}

inline void putInt32 (std::string& bytes, size_t offset, juce::int32 value)
{
    if (bytes.size() < offset + 4)
        bytes.resize (offset + 4, '\0');

    std::string encoded (4, '\0');
    for (size_t k = 0; k < 4; ++k)
        encoded[k] = (char) (((juce::uint32) value >> (8 * k)) & 0xff);
    bytes.replace (offset, 4, encoded);
}

inline void putInt64 (std::string& bytes, size_t offset, juce::int64 value)
{
    if (bytes.size() < offset + 8)
        bytes.resize (offset + 8, '\0');

    std::string encoded (8, '\0');
    for (size_t k = 0; k < 8; ++k)
        encoded[k] = (char) (((juce::uint64) value >> (8 * k)) & 0xff);
    bytes.replace (offset, 8, encoded);
}

inline void putBytes (std::string& bytes, size_t offset, const std::string& value)
{
    if (bytes.size() < offset + value.size())
        bytes.resize (offset + value.size(), '\0');

    bytes.replace (offset, value.size(), value);
}

/** A plain name field: the text, a NUL and filler up to 256 bytes. */
inline std::string nameField (const std::string& text)
{
    std::string field = text.substr (0, 256);

    if (field.size() < 256)
        field.push_back ('\0');

    field.resize (256, 'x');
    return field;
}

/** The plain name stored in the field at `offset`. */
inline std::string nameAt (const std::string& bytes, size_t offset)
{
    const auto field = bytes.substr (offset, 256);
    return field.substr (0, field.find ('\0'));
}
} // namespace varno::fs2::testing
