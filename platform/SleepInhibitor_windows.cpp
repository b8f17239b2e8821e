/*
 * Holds a Windows power request in place of the bus lock: lockFor creates one request per reason
 * and marks the system as required, unlock clears and closes it, and all of it runs on the
 * inhibitor's thread.
 */
#include "platform/SleepInhibitor.h"

#include "platform/WideText_windows.h"

namespace varno::platform
{
struct SleepInhibitor::System
{
    /** Takes a power request for `why`: its handle, or null after telling `onUnavailable` why not. */
    static HANDLE takeRequest (const Options& options, const juce::String& why)
    {
        const auto unavailable = [&] (const juce::String& what)
        {
            // Read first, before anything else in the lambda can change the thread's last error.
            const auto error = GetLastError();
            if (options.onUnavailable)
                options.onUnavailable (what + ": " + systemMessage (error).trim());
            return HANDLE{};
        };
        // The request keeps its own copy of the reason.
        auto reason = wide (why);
        REASON_CONTEXT context{};
        context.Version = POWER_REQUEST_CONTEXT_VERSION;
        context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
        context.Reason.SimpleReasonString = reason.data();
        const HANDLE made = PowerCreateRequest (&context);
        // Both an invalid and a null handle count as failure.
        if (made == INVALID_HANDLE_VALUE || made == nullptr)
            return unavailable ("the system made no power request");
        if (! PowerSetRequest (made, PowerRequestSystemRequired))
        {
            // Reported before CloseHandle, so the message carries PowerSetRequest's error and not
            // that of the close.
            const auto refused = unavailable ("the system refused the power request");
            CloseHandle (made);
            return refused;
        }
        return made;
    }

    HANDLE request = nullptr; // the request held, or null; the inhibitor's thread
};

juce::String SleepInhibitor::systemBusAddress()
{
    return {};
}

SleepInhibitor::SleepInhibitor (Options inhibitorOptions)
    : options (std::move (inhibitorOptions)), system (std::make_unique<System>()), thread ([this] { run(); })
{}

bool SleepInhibitor::lockFor (const juce::String& why)
{
    // As on the bus, the new request is made before the old one is cleared, so the system is never
    // left free between them.
    const HANDLE taken = System::takeRequest (options, why);
    unlock();
    system->request = taken;
    return taken != nullptr;
}

void SleepInhibitor::unlock()
{
    if (system->request == nullptr)
        return;
    PowerClearRequest (system->request, PowerRequestSystemRequired);
    CloseHandle (system->request);
    system->request = nullptr;
}

void SleepInhibitor::endLocks()
{
    unlock();
}

SleepInhibitor::~SleepInhibitor()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    // There is no cancellable here; join waits for any power call under way to return.
    wake.notify_all();
    thread.join();
}

} // namespace varno::platform
