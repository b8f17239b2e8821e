#pragma once

#include <cstdint>
#include <string>

namespace varno::installed
{
/** One chunk of a container's manifest as the container stores it: the length of `bytes` as four
    little-endian bytes, then the bytes. */
inline std::string chunk (const std::string& bytes)
{
    const auto n = (uint32_t) bytes.size();
    std::string result{ (char) (n & 0xff), (char) ((n >> 8) & 0xff), (char) ((n >> 16) & 0xff), (char) (n >> 24) };
    return result + bytes;
}
} // namespace varno::installed
