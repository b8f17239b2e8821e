/*
 * Takes a POSIX flock on an opened lock file or folder in the constructor and keeps the descriptor
 * in `handle` until the destructor closes it, which releases the lock. While the lock is held,
 * recordHolder can overwrite the file with the process id.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace varno::platform
{
FileLock::FileLock (const juce::File& path, On on, bool exclusive, bool wait)
{
    const auto* name = path.getFullPathName().toRawUTF8();
    const int fd = on == On::folder ? ::open (name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::open (name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int result;
    // flock can be interrupted by a signal while it waits, so it is retried on EINTR and only a
    // real refusal ends the attempt.
    do
        result = ::flock (fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (fd);
        return;
    }
    handle = fd;
}

void FileLock::recordHolder()
{
    if (handle == -1)
        return;
    const auto text = std::to_string (::getpid()) + "\n";
    if (::ftruncate ((int) handle, 0) == 0)
        (void) ::pwrite ((int) handle, text.data(), text.size(), 0);
}

FileLock::~FileLock()
{
    if (handle != -1)
        ::close ((int) handle);
}
} // namespace varno::platform
