#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace varno::platform
{
/** An advisory lock held for the lifetime of the object, when it could be taken: on a lock file,
    made with mode 0600 when missing, exclusive or shared; or, exclusive, on a folder, which must
    exist. Taking it waits for other holders, or, without `wait`, is not held when another holds
    it. Two objects conflict as two processes do, also within one process.

    On Linux the lock is flock(2) on the file or the folder. On Windows it is LockFileEx on one
    byte far beyond the file's end (the file's text stays readable), and a folder is locked through
    the hidden file ".folder-lock" inside it. Any thread; one object is used by one thread. */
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

    bool isHeld() const { return handle != -1; }
    /** Not held because another holder has it (only without `wait`). */
    bool isHeldElsewhere() const { return heldElsewhere; }

    /** Writes this process's id into the held lock file (replacing what it held), so that other
        programs can reach the holder (see AllJobsRequests). Nothing when not held. */
    void recordHolder();

private:
    std::intptr_t handle = -1; // the open lock file's descriptor or handle; -1 when not held
    bool heldElsewhere = false;
};
} // namespace varno::platform
