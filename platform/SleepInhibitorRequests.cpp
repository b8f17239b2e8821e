// The part of the sleep inhibitor both systems share: the wishes of any thread, and the inhibitor's
// thread, which follows the latest one with the system's locks (SleepInhibitor.cpp and its Windows
// form).

#include "platform/SleepInhibitor.h"

namespace varno::platform
{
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
    std::optional<juce::String> is; // the reason asked for last: of the lock held, or of the one refused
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
        // Never said to be held once a lock may be gone: not held before the old lock may go (a
        // change of reason reads as not held for that moment), held again once the new one is.
        {
            const std::lock_guard<std::mutex> guard (lock);
            held = false;
        }
        // A new reason takes its lock before the old one goes, so the machine is never left free.
        bool holding = false;
        if (want.has_value())
            holding = lockFor (*want);
        else
            unlock();
        is = want;
        const std::lock_guard<std::mutex> guard (lock);
        held = holding;
    }
    endLocks();
}
} // namespace varno::platform
