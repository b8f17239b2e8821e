#pragma once

#include "platform/SleepInhibitor.h"
#include "products/JobTable.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace varno::products
{
/** Keeps the machine awake while jobs run: while a job of the table has a running worker (a
    download, an extraction, an install, a check; a paused job does not count), an inhibitor lock
    of the login manager is held whose reason names the products ("Installing Strings, Pads;
    checking Keys"), released as soon as no job runs and when this object goes. The table is looked
    at four times a second on the message thread, and at every `update`.

    When no lock can be had (no system bus, no login manager), the log says so once, at info level,
    and the jobs run as before. Message thread; the table must outlive this object. */
class KeepAwake : private juce::Timer
{
public:
    /** `options.who` names the application; `options.onUnavailable` is this object's own. */
    KeepAwake (const JobTable& table, platform::SleepInhibitor::Options options);
    ~KeepAwake() override;

    /** Holds or releases the lock for the jobs running now. */
    void update();

    /** The lock's reason for `jobs`: the names of those with a running worker, installs first,
        then checks; nothing when none runs. */
    static std::optional<juce::String> reasonFor (const std::vector<std::shared_ptr<Job>>& jobs);

private:
    void timerCallback() override { update(); }

    const JobTable& table;
    std::atomic<bool> unavailableLogged{ false }; // the inhibitor's thread; declared before it
    platform::SleepInhibitor inhibitor;
    std::optional<juce::String> reason; // of the lock asked for
};
} // namespace varno::products
