#include "platform/SleepWatcher.h"

#include "platform/WideText_windows.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace varno::platform
{
namespace
{
// The suspend and resume notification of the power library (Windows 8 and later), which MinGW's
// headers do not declare. Looked up when the watcher starts, so that a system without it only
// means no notices.
using PowerCallback = ULONG (CALLBACK*) (PVOID context, ULONG type, PVOID setting);
struct SubscribeParameters
{
    PowerCallback callback;
    PVOID context;
};
using RegisterCall = DWORD (WINAPI*) (DWORD flags, HANDLE recipient, HANDLE* registration);
using UnregisterCall = DWORD (WINAPI*) (HANDLE registration);
constexpr DWORD deviceNotifyCallback = 2; // DEVICE_NOTIFY_CALLBACK

template <typename Call>
Call powerCall (HMODULE library, const char* name)
{
    return library == nullptr ? nullptr
                              : reinterpret_cast<Call> (reinterpret_cast<void*> (GetProcAddress (library, name)));
}
} // namespace

struct SleepWatcher::Impl
{
    Impl (Options watcherOptions, std::atomic<bool>& isListening)
        : options (std::move (watcherOptions)), listening (isListening)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Impl()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run()
    {
        HMODULE library = LoadLibraryW (L"powrprof.dll");
        const auto subscribe = powerCall<RegisterCall> (library, "PowerRegisterSuspendResumeNotification");
        const auto unsubscribe = powerCall<UnregisterCall> (library, "PowerUnregisterSuspendResumeNotification");
        SubscribeParameters parameters{ &Impl::powerChanged, this };
        HANDLE registration = nullptr;
        DWORD error = subscribe == nullptr || unsubscribe == nullptr ? ERROR_PROC_NOT_FOUND : ERROR_SUCCESS;
        if (error == ERROR_SUCCESS)
            error = subscribe (deviceNotifyCallback, &parameters, &registration);
        if (error != ERROR_SUCCESS)
        {
            if (options.onUnavailable)
                options.onUnavailable ("no suspend and resume notices: " + systemMessage (error).trim());
        }
        else
            listening = true;

        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            wake.wait (guard, [this] { return stopping || ! heard.empty(); });
            if (stopping)
                break;
            const bool sleeping = heard.front();
            heard.pop_front();
            guard.unlock();
            const auto& call = sleeping ? options.onSleep : options.onWake;
            if (call)
                call();
            guard.lock();
        }
        guard.unlock();

        if (registration != nullptr)
            unsubscribe (registration);
        listening = false;
        if (library != nullptr)
            FreeLibrary (library);
    }

    /** On the system's thread: hands the notice to the watcher's own. A resume is announced twice
        when the user is there (automatic, then by the user): only the first after a sleep counts. */
    static ULONG CALLBACK powerChanged (PVOID context, ULONG type, PVOID)
    {
        auto& self = *static_cast<Impl*> (context);
        if (type != PBT_APMSUSPEND && type != PBT_APMRESUMEAUTOMATIC && type != PBT_APMRESUMESUSPEND)
            return ERROR_SUCCESS;
        const bool sleeping = type == PBT_APMSUSPEND;
        {
            const std::lock_guard<std::mutex> guard (self.lock);
            if (sleeping == self.asleep)
                return ERROR_SUCCESS;
            self.asleep = sleeping;
            self.heard.push_back (sleeping);
        }
        self.wake.notify_all();
        return ERROR_SUCCESS;
    }

    const Options options;
    std::atomic<bool>& listening;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<bool> heard; // under lock: notices not yet passed on, true for a sleep
    bool asleep = false;    // under lock: the last notice was a sleep
    bool stopping = false;  // under lock
    std::thread thread;
};

SleepWatcher::SleepWatcher (Options options) : impl (std::make_unique<Impl> (std::move (options), listening)) {}

SleepWatcher::~SleepWatcher() = default;
} // namespace varno::platform
