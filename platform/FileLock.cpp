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
    fd = on == On::folder ? ::open (name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open (name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int result;
    do
        result = ::flock (fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (fd);
        fd = -1;
    }
}

void FileLock::recordHolder()
{
    if (fd < 0)
        return;
    const auto text = std::to_string (::getpid()) + "\n";
    if (::ftruncate (fd, 0) == 0)
        (void) ::pwrite (fd, text.data(), text.size(), 0);
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace varno::platform
