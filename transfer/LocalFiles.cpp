/*
 * Creates and opens the files that downloads write, on POSIX systems, so that only their owner can
 * read or write them, and refuses to write through a symbolic link or into anything but a regular
 * file. Extracted entries get owner write access, lose the write bits the umask takes away, and
 * get the current time. DestinationFile wraps one append-only descriptor: the constructor opens or
 * creates the file, size tells what is already there, append writes all or fails, and restart
 * empties it.
 */
#include "transfer/HttpDownloader.h"
#include "transfer/LocalFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::transfer
{
namespace
{
// The group and others' write bits that the process's file creation mask takes away, read without
// changing the mask (which other threads rely on). When it cannot be read, both are taken away.
mode_t maskedWriteBits()
{
    // Worked out once, on the first call; the static's initialisation is thread-safe in C++. Umask
    // 0022 keeps 022, Umask 0002 keeps 002, and a missing line gives 022.
    static const mode_t bits = []
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("Umask:"))
                return static_cast<mode_t> (
                    std::strtoul (line.fromFirstOccurrenceOf (":", false, false).trim().toRawUTF8(), nullptr, 8)
                    & (S_IWGRP | S_IWOTH));
        return static_cast<mode_t> (S_IWGRP | S_IWOTH);
    }();
    return bits;
}
} // namespace

bool isSymbolicLink (const juce::File& file)
{
    struct stat info
    {};
    return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

std::optional<std::string> makePrivateFile (const juce::File& saveFolder, const juce::File& file)
{
    juce::Array<juce::File> folders;
    // The folders between saveFolder and the file, outermost first: for save/a/b/f that is save/a,
    // then save/a/b, so each is made after its parent.
    for (auto folder = file.getParentDirectory(); folder.isAChildOf (saveFolder); folder = folder.getParentDirectory())
        folders.insert (0, folder);
    if (! saveFolder.isDirectory())
        saveFolder.createDirectory();
    for (const auto& folder : folders)
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return std::strerror (errno);

    // O_NOFOLLOW makes a link in the file's place fail with ELOOP; with no O_TRUNC a resumed file
    // keeps its bytes.
    const int descriptor =
        ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::strerror (errno);
    struct stat info
    {};
    std::optional<std::string> failure;
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
        failure = "not a plain file";
    else if ((info.st_mode & 077) != 0)
        ::fchmod (descriptor, info.st_mode & 0700); // a file the user does not own is still written
    ::close (descriptor);
    return failure;
}

void makeWritableByOwnerAndTouch (const juce::File& extracted)
{
    const auto path = extracted.getFullPathName();
    struct stat info
    {};
    if (lstat (path.toRawUTF8(), &info) != 0 || S_ISLNK (info.st_mode))
        return;
    // An entry stored 0444 under Umask 022 becomes 0644, and so does one stored 0666.
    const auto mode = static_cast<mode_t> ((info.st_mode & 07777) | S_IWUSR) & ~maskedWriteBits();
    if (mode != (info.st_mode & 07777))
        chmod (path.toRawUTF8(), mode);
    extracted.setLastModificationTime (juce::Time::getCurrentTime());
}

DestinationFile::DestinationFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // O_APPEND sends every write to the current end, so after restart truncates, the writes start
    // the file over.
    descriptor = open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved at once: fstat, close and lstat below may change errno.
    const auto openError = errno;
    struct stat info
    {};
    if (descriptor >= 0 && (fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        close (descriptor);
        descriptor = -1;
    }
    if (descriptor < 0)
    {
        struct stat linkInfo
        {};
        const bool isLink =
            openError == ELOOP && lstat (path.toRawUTF8(), &linkInfo) == 0 && S_ISLNK (linkInfo.st_mode);
        throw std::runtime_error ("CURL: Cannot create file: " + path.toStdString()
                                  + (isLink ? " (a symbolic link is in its place)" : ""));
    }
    // A partial file an earlier version left readable by all loses that; one the user does not
    // own (and so cannot change) is still written.
    if ((info.st_mode & 077) != 0)
        fchmod (descriptor, info.st_mode & 0700);
}

DestinationFile::~DestinationFile()
{
    close (descriptor);
}

juce::int64 DestinationFile::size() const
{
    struct stat info
    {};
    return fstat (descriptor, &info) == 0 ? static_cast<juce::int64> (info.st_size) : 0;
}

bool DestinationFile::append (const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = write (descriptor, data, size);
        // A signal before anything was written is retried; a write of 0 bytes counts as a failure,
        // so the loop cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

bool DestinationFile::restart()
{
    return ftruncate (descriptor, 0) == 0;
}
} // namespace varno::transfer
