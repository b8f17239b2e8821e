/*
 * POSIX versions of the atomic file operations. A replacement writes a freshly created temporary
 * sibling, flushes it and renames it over the target. A move hard-links the file under the new
 * name, then removes the old name. A private helper writes a whole buffer, resuming after short
 * writes and interrupted calls. Neither function keeps state between calls.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform
{
namespace
{
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // ::write may take fewer bytes than asked, so the loop advances by what it took: a 10-byte
        // buffer with 6 written leaves 4 for the next round.
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= (size_t) written;
    }
    return true;
}
} // namespace

bool replaceFileAtomically (const juce::File& file, const char* data, size_t size,
                            const std::function<juce::String (int random)>& temporaryName)
{
    juce::Random random; // one per call: the shared generator is not safe between threads
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto temporary = file.getSiblingFile (temporaryName (random.nextInt()));
        const auto* temporaryPath = temporary.getFullPathName().toRawUTF8();
        // With O_CREAT, O_EXCL fails on an existing name instead of opening that file, and
        // O_NOFOLLOW refuses a symbolic link at the final path component.
        const int fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // A name collision draws another random number; any other open error ends the call at
            // once.
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The umask may have taken bits away; the owner needs exactly read and write.
        const bool ok = ::fchmod (fd, 0600) == 0 && writeAll (fd, data, size) && ::fsync (fd) == 0;
        const bool closed = ::close (fd) == 0;
        // rename swaps the target in a single step because the temporary is a sibling and so lives
        // on the same file system.
        if (ok && closed && ::rename (temporaryPath, file.getFullPathName().toRawUTF8()) == 0)
            return true;
        ::unlink (temporaryPath);
        return false;
    }
    return false;
}

MoveOutcome moveFileWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* fromPath = from.getFullPathName().toRawUTF8();
    // link fails with EEXIST rather than overwriting, which is what leaves an existing destination
    // untouched; rename would replace it.
    if (::link (fromPath, to.getFullPathName().toRawUTF8()) != 0)
        return errno == EEXIST ? MoveOutcome::destinationExists : MoveOutcome::failed;
    ::unlink (fromPath);
    // The result of removing the old name is not checked: once the link exists, the file is
    // reachable under the destination name either way.
    return MoveOutcome::moved;
}
} // namespace varno::platform
