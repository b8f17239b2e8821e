/*
 * Linux side of the pause and resume requests. A signal handler records the latest request in an
 * atomic, which takeAllJobsRequest reads and clears in one step. The sender reads process ids from
 * lock files, checks /proc to signal only processes that hold that lock file open and catch the
 * signal, and returns the ids it reached.
 */
#include "platform/AllJobsRequests.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::platform
{
namespace
{
/** The last request caught: 0 none, else the AllJobsRequest value. Written by the signal handler. */
std::atomic<int> lastRequest{ 0 };
// The signal handler writes this atomic, which it may do only when the atomic is lock-free.
static_assert (std::atomic<int>::is_always_lock_free);

void onRequestSignal (int signalNumber)
{
    // Only SIGUSR1 and SIGUSR2 get this handler, so any number other than SIGUSR1 means resume.
    lastRequest.store (static_cast<int> (signalNumber == SIGUSR1 ? AllJobsRequest::pause : AllJobsRequest::resume));
}

int signalFor (AllJobsRequest request)
{
    return request == AllJobsRequest::pause ? SIGUSR1 : SIGUSR2;
}

/** True when the process catches `signalNumber` (its "SigCgt" mask): a program that does not
    listen would be ended by it. */
bool catchesSignal (pid_t pid, int signalNumber)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("SigCgt:"))
        {
            const auto mask =
                static_cast<unsigned long long> (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64());
            // Signal n is bit n - 1 of the hex mask, so signal 1 is the lowest bit.
            return ((mask >> (signalNumber - 1)) & 1ULL) != 0;
        }
    return false;
}

/** True when one of the process's open files is the file `target` describes. */
bool hasFileOpen (pid_t pid, const struct stat& target)
{
    const auto folder = "/proc/" + std::to_string (pid) + "/fd";
    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = ::readdir (dir))
    {
        struct stat info
        {};
        // Skips the "." and ".." entries. stat follows each descriptor's link to the open file,
        // and the pair of device and inode identifies it.
        if (entry->d_name[0] != '.' && ::stat ((folder + "/" + entry->d_name).c_str(), &info) == 0
            && info.st_dev == target.st_dev && info.st_ino == target.st_ino)
        {
            found = true;
            break;
        }
    }
    ::closedir (dir);
    return found;
}
} // namespace

void listenForAllJobsRequests()
{
    struct sigaction action
    {};
    action.sa_handler = onRequestSignal;
    sigemptyset (&action.sa_mask);
    // Blocking calls interrupted by a request resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction (SIGUSR1, &action, nullptr);
    sigaction (SIGUSR2, &action, nullptr);
}

AllJobsRequest takeAllJobsRequest()
{
    // Reading and clearing in one step means a request arriving in between is neither lost nor
    // taken twice.
    return static_cast<AllJobsRequest> (lastRequest.exchange (0));
}

std::vector<int> sendAllJobsRequest (const juce::File& locksFolder, AllJobsRequest request)
{
    std::vector<int> reached;
    if (request == AllJobsRequest::none)
        return reached;
    const int signalNumber = signalFor (request);
    for (const auto& lockFile : locksFolder.findChildFiles (juce::File::findFiles, false, "*.lock"))
    {
        const auto pid = static_cast<pid_t> (lockFile.loadFileAsString().trim().getLargeIntValue());
        // Text that is not a number gives 0 and is skipped, and an id already met in an earlier
        // lock file is signalled only once.
        if (pid <= 0 || pid == ::getpid() || std::find (reached.begin(), reached.end(), pid) != reached.end())
            continue;
        struct stat target
        {};
        if (::stat (lockFile.getFullPathName().toRawUTF8(), &target) != 0)
            continue;
        // The signal goes out only after both checks pass, and a failed kill leaves the id out of
        // the result.
        if (hasFileOpen (pid, target) && catchesSignal (pid, signalNumber) && ::kill (pid, signalNumber) == 0)
            reached.push_back (pid);
    }
    return reached;
}
} // namespace varno::platform
