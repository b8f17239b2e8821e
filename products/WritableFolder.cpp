#include "products/WritableFolder.h"

#include <cerrno>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace varno::products
{
namespace
{
int addOwnerWriteTo (const char* path, const struct stat* info, int type, struct FTW*)
{
    // Links are never followed: only what lies inside the folder itself is touched.
    if ((type == FTW_F || type == FTW_D || type == FTW_DNR) && (info->st_mode & S_IWUSR) == 0)
        ::chmod (path, (info->st_mode & 07777) | S_IWUSR);
    return 0;
}

/** Creates a folder and its missing parents. A folder that exists once its creation was tried
    is a success, also when another thread or process made it in the meantime. */
juce::Result createFolders (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return juce::Result::fail ("Cannot create parent directory");
    if (const auto result = createFolders (parent); result.failed())
        return result;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return juce::Result::ok();
    const int error = errno;
    if (error == EEXIST && folder.isDirectory())
        return juce::Result::ok();
    return juce::Result::fail (std::strerror (error));
}

bool ownerMayWrite (const juce::File& folder)
{
    struct stat info
    {};
    return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_IWUSR) != 0
           && folder.hasWriteAccess();
}
} // namespace

void ensureWritableDirectory (const juce::File& folder)
{
    if (! folder.isDirectory())
    {
        const auto result = createFolders (folder);
        if (result.failed() || ! folder.isDirectory())
            throw std::runtime_error (juce::String ("Cannot create directory " + folder.getFullPathName() + " ("
                                                    + result.getErrorMessage() + ")")
                                          .toStdString());
    }
    // A folder another user owns, or may change, could have files swapped or planted in it.
    struct stat info
    {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        throw std::runtime_error (("Cannot read directory " + folder.getFullPathName()).toStdString());
    if (info.st_uid != ::geteuid())
        throw std::runtime_error (
            ("Unsafe folder " + folder.getFullPathName() + ": it belongs to another user").toStdString());
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
        throw std::runtime_error (
            ("Unsafe folder " + folder.getFullPathName() + ": every user can write to it").toStdString());

    if (! ownerMayWrite (folder))
    {
        // The owner's write bit only: group and others get nothing the umask did not give them.
        ::nftw (folder.getFullPathName().toRawUTF8(), addOwnerWriteTo, 16, FTW_PHYS);
        if (! ownerMayWrite (folder))
            throw std::runtime_error (
                ("Cannot set write access to directory " + folder.getFullPathName()).toStdString());
    }
}
} // namespace varno::products
