/*
 * Writes a support bundle on POSIX systems by writing a temporary file and renaming it over the
 * destination, and gives the process's real user and group ids for archive entries.
 * writeBundleFile returns an empty string on success, or the text of the first errno that went
 * wrong.
 */
#include "support/BundleFile.h"

#include <cerrno>
#include <cstring>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace varno::support
{
juce::String writeBundleFile (const juce::File& destination, const juce::MemoryBlock& bytes)
{
    // mkstemp makes the file with mode 0600.
    auto temporary =
        destination.getSiblingFile ("." + destination.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    // mkstemp replaces the XXXXXX in place with a unique suffix and creates the file, so
    // `temporary` then names it for the rename and the unlink.
    const int fd = ::mkstemp (temporary.data());
    if (fd < 0)
        return std::strerror (errno);
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;
    int error = 0;
    // A partial write resumes at `written`, and an interrupted write (EINTR) is retried; any other
    // error stops the loop.
    while (written < bytes.getSize() && error == 0)
    {
        const auto n = ::write (fd, data + written, bytes.getSize() - written);
        if (n > 0)
            written += (size_t) n;
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // fsync before rename, so the destination name holds either the old file or the complete new
    // one.
    if (error == 0 && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (temporary.c_str(), destination.getFullPathName().toRawUTF8()) != 0)
        error = errno;
    if (error == 0)
        return {};
    ::unlink (temporary.c_str());
    return std::strerror (error);
}

juce::int64 bundleUserId()
{
    return static_cast<juce::int64> (::getuid());
}

juce::int64 bundleGroupId()
{
    return static_cast<juce::int64> (::getgid());
}
} // namespace varno::support
