#include "platform/SleepInhibitor.h"

#include "platform/WideText_windows.h"

namespace varno::platform
{
struct SleepInhibitor::System
{
    /** Takes a power request for `why`: its handle, or null after telling `onUnavailable` why not. */
    static HANDLE take (const Options& options, const juce::String& why)
    {
        const auto unavailable = [&] (const juce::String& what)
        {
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
        const HANDLE request = PowerCreateRequest (&context);
        if (request == INVALID_HANDLE_VALUE || request == nullptr)
            return unavailable ("the system made no power request");
        if (! PowerSetRequest (request, PowerRequestSystemRequired))
        {
            const auto refused = unavailable ("the system refused the power request");
            CloseHandle (request);
            return refused;
        }
        return request;
    }

    static void drop (HANDLE request)
    {
        if (request == nullptr)
            return;
        PowerClearRequest (request, PowerRequestSystemRequired);
        CloseHandle (request);
    }
};

juce::String SleepInhibitor::systemBusAddress()
{
    return {};
}

SleepInhibitor::SleepInhibitor (Options inhibitorOptions)
    : options (std::move (inhibitorOptions)), system (std::make_unique<System>()), thread ([this] { run(); })
{}

SleepInhibitor::~SleepInhibitor()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void SleepInhibitor::hold (const juce::String& why)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        wanted = why;
    }
    wake.notify_all();
}

void SleepInhibitor::release()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        wanted.reset();
    }
    wake.notify_all();
}

bool SleepInhibitor::isHeld() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return held;
}

void SleepInhibitor::run()
{
    HANDLE request = nullptr;       // the request held, or null
    std::optional<juce::String> is; // the reason asked for last: of the request held, or of the one refused
    for (;;)
    {
        std::optional<juce::String> want;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [&] { return stopping || wanted != is; });
            if (stopping)
                break;
            want = wanted;
        }
        // A new reason takes its request before the old one goes, so the machine is never left free.
        const HANDLE taken = want.has_value() ? System::take (options, *want) : nullptr;
        System::drop (request);
        request = taken;
        is = want;
        const std::lock_guard<std::mutex> guard (lock);
        held = request != nullptr;
    }
    System::drop (request);
}
} // namespace varno::platform
