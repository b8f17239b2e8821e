/*
 * Mounts a size-limited, owner-only tmpfs on a folder for an object's lifetime and records in
 * reason why it did not, and the destructor unmounts only a mount that succeeded.
 */
#include "testing/TmpfsMount.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace varno::testing
{
TmpfsMount::TmpfsMount (const juce::File& at, const std::string& sizeOption) : mountPoint (at)
{
    // Checked first, so a run without root neither creates the folder nor calls mount.
    if (::geteuid() != 0)
    {
        reason = "mounting a tmpfs needs root: this test runs as root only";
        return;
    }
    at.createDirectory();
    const auto options = "size=" + sizeOption + ",mode=0700";
    if (::mount ("tavik-test", at.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) != 0)
    {
        reason = std::string ("cannot mount a tmpfs (") + std::strerror (errno) + ")";
        return;
    }
    mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    if (mounted)
        ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
}
} // namespace varno::testing
