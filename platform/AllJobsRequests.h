#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::platform
{
/** "Pause all" and "resume all" between the programs that run jobs: the application and each
    `tavik-tool install` or `verify`. Such a program holds one lock file per product it has a job
    of, with its process id written in it (`FileLock::recordHolder`), and listens for the requests.
    On Linux they come as signals: SIGUSR1 asks it to pause every job it runs, SIGUSR2 to resume
    every job it keeps paused. On Windows each listening process makes two named events of its own,
    one per request, which a thread waits on. */
enum class AllJobsRequest
{
    none,
    pause,
    resume
};

/** Catches the two signals from now on; `takeAllJobsRequest` then tells what came. Once per
    process, before its first job. */
void listenForAllJobsRequests();

/** The request that came last since the previous call (a resume right after a pause replaces it),
    or none. Any thread. */
AllJobsRequest takeAllJobsRequest();

/** Sends `request` to every other process that holds one of the lock files ("*.lock") in
    `locksFolder` and listens for requests, and returns their ids. On Linux a process is reached
    only when it has that lock file open and catches the signal, so a stale id in a file left by an
    ended program never reaches another program. On Windows a process is reached when it runs and
    listens (its events exist only while it does); the lock file is not looked at further, since
    telling who holds it would mean taking it for a moment. */
std::vector<int> sendAllJobsRequest (const juce::File& locksFolder, AllJobsRequest request);
} // namespace varno::platform
