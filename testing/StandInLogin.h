#pragma once

#include "testing/StandInNotifications.h"

#include <mutex>
#include <string>
#include <vector>

namespace varno::testing
{
/** A stand-in login manager ("org.freedesktop.login1" with the Inhibit method and the
    PrepareForSleep signal of its Manager) on a bus. Each lock it grants is one end of a pipe that the caller receives;
   the stand-in keeps the other end, so it sees the lock released once every copy of the caller's end is closed (by the
    caller, or by the caller's process ending). Ended with the object. */
class StandInLoginManager
{
public:
    struct Lock
    {
        std::string what, who, why, mode;
        bool released = false;
    };

    explicit StandInLoginManager (const juce::String& busAddress);
    ~StandInLoginManager();

    /** The locks granted so far, in order, each with whether it has been released. Any thread. */
    std::vector<Lock> locks() const;

    /** Announces that the machine goes to sleep (true) or woke (false), as logind does around a
        sleep. True once the signal left for the bus. Any thread. */
    bool prepareForSleep (bool sleeping);

    bool ok = false;

private:
    struct Granted
    {
        Lock lock;
        int keptEnd = -1;
    };

    mutable std::mutex lock;
    std::vector<Granted> granted; // under lock
    std::unique_ptr<StandInService> service;
};
} // namespace varno::testing
