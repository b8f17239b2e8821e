#include "platform/AllJobsRequests.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <windows.h>

namespace varno::platform
{
namespace
{
/** The last request that came: 0 none, else the AllJobsRequest value. */
std::atomic<int> lastRequest{ 0 };

/** The event a listening process waits on for `request`: one per process and request, in the
    session's own namespace. It lives as long as the process holds it, so an ended program's name
    reaches nobody. */
std::wstring eventName (DWORD processId, AllJobsRequest request)
{
    return L"Local\\VarnoTavik.AllJobs." + std::to_wstring (processId)
           + (request == AllJobsRequest::pause ? L".pause" : L".resume");
}
} // namespace

void listenForAllJobsRequests()
{
    const auto self = GetCurrentProcessId();
    // Auto-reset: each request wakes the listener once. The handles stay open for the process's life.
    const HANDLE events[2] = { CreateEventW (nullptr, FALSE, FALSE, eventName (self, AllJobsRequest::pause).c_str()),
                               CreateEventW (nullptr, FALSE, FALSE, eventName (self, AllJobsRequest::resume).c_str()) };
    if (events[0] == nullptr || events[1] == nullptr)
        return;
    std::thread (
        [events]
        {
            for (;;)
            {
                const auto woken = WaitForMultipleObjects (2, events, FALSE, INFINITE);
                if (woken == WAIT_OBJECT_0)
                    lastRequest.store (static_cast<int> (AllJobsRequest::pause));
                else if (woken == WAIT_OBJECT_0 + 1)
                    lastRequest.store (static_cast<int> (AllJobsRequest::resume));
                else
                    return;
            }
        })
        .detach();
}

AllJobsRequest takeAllJobsRequest()
{
    return static_cast<AllJobsRequest> (lastRequest.exchange (0));
}

std::vector<int> sendAllJobsRequest (const juce::File& locksFolder, AllJobsRequest request)
{
    std::vector<int> reached;
    if (request == AllJobsRequest::none)
        return reached;
    for (const auto& lockFile : locksFolder.findChildFiles (juce::File::findFiles, false, "*.lock"))
    {
        const auto pid = lockFile.loadFileAsString().trim().getLargeIntValue();
        if (pid <= 0 || pid > 0xffffffffLL || pid == (juce::int64) GetCurrentProcessId()
            || std::find (reached.begin(), reached.end(), (int) pid) != reached.end())
            continue;
        // Only a running process that listens has the event: a stale id reaches nobody.
        const HANDLE event = OpenEventW (EVENT_MODIFY_STATE, FALSE, eventName ((DWORD) pid, request).c_str());
        if (event == nullptr)
            continue;
        if (SetEvent (event))
            reached.push_back ((int) pid);
        CloseHandle (event);
    }
    return reached;
}
} // namespace varno::platform
