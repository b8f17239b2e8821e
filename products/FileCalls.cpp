/*
 * Linux forms of the product file calls, made straight on POSIX and Linux system calls. Failures
 * come back as an errno text, a false or a -1 descriptor, while removal, mode changes and folder
 * syncs ignore them.
 */
#include "products/FileCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::products
{
void removeFileOrLink (const juce::File& file)
{
    ::unlink (file.getFullPathName().toRawUTF8());
}

juce::String makeSymbolicLink (const juce::File& target, const juce::File& link)
{
    if (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
        return juce::String::fromUTF8 (std::strerror (errno));
    return {};
}

void setFileMode (const juce::File& file, int mode)
{
    ::chmod (file.getFullPathName().toRawUTF8(), static_cast<mode_t> (mode));
}

juce::String renameReplacing (const juce::File& from, const juce::File& to)
{
    if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
        return juce::String::fromUTF8 (std::strerror (errno));
    return {};
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // With RENAME_NOREPLACE the kernel fails the call with EEXIST instead of replacing, so
    // checking for `to` and moving happen in one step.
    return ::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(),
                        RENAME_NOREPLACE)
           == 0;
}

void syncFolder (const juce::File& folder)
{
    // Opening the folder itself gives a descriptor that fsync can flush; a folder that cannot be
    // opened is skipped without a report.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

bool copyForPatching (const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName().toStdString(), target = to.getFullPathName().toStdString();
    {
        struct stat status
        {};
        const int in = ::open (source.c_str(), O_RDONLY | O_CLOEXEC);
        // The target is opened only when the source opened and its mode was read, since fchmod
        // below needs status.st_mode.
        const int out = in < 0 || ::fstat (in, &status) != 0
                            ? -1
                            : ::open (target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // FICLONE makes the target share the source's blocks and fails where the file system has
        // no shared extents or the two lie on different file systems; the mode is copied because
        // the target was created 0600.
        const bool shared = out >= 0 && ::ioctl (out, FICLONE, in) == 0 && ::fchmod (out, status.st_mode & 07777) == 0;
        if (out >= 0)
            ::close (out);
        if (in >= 0)
            ::close (in);
        if (shared)
            return true;
        ::unlink (target.c_str());
    }
    std::error_code error;
    // Falls back to an ordinary copy; the error_code overload keeps copy_file from throwing, so a
    // failure just returns false.
    return std::filesystem::copy_file (source, target, std::filesystem::copy_options::overwrite_existing, error);
}

int openForReading (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
}

int createNewFile (const juce::File& file, int mode)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   static_cast<mode_t> (mode));
}

bool flushToDisk (int descriptor)
{
    return ::fsync (descriptor) == 0;
}
} // namespace varno::products
