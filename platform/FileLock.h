#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** An advisory lock (flock(2)) held for the lifetime of the object, when it could be taken: on a
    lock file, made with mode 0600 when missing, exclusive or shared; or, exclusive, on a folder,
    which must exist. Taking it waits for other holders, or, without `wait`, is not held when
    another holds it. Linux only. */
class FileLock
{
public:
    enum class On
    {
        lockFile,
        folder
    };

    FileLock (const juce::File& path, On on, bool exclusive = true, bool wait = true);
    ~FileLock();

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    bool isHeld() const { return fd >= 0; }
    /** Not held because another holder has it (only without `wait`). */
    bool isHeldElsewhere() const { return heldElsewhere; }

    /** Writes this process's id into the held lock file (replacing what it held), so that other
        programs can reach the holder (see AllJobsRequests). Nothing when not held. */
    void recordHolder();

private:
    int fd = -1;
    bool heldElsewhere = false;
};
} // namespace varno::platform
