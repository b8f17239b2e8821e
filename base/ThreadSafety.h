#pragma once

// Lock rules the compiler checks. Clang's -Wthread-safety (the fuzz build compiles with it) proves
// that a member marked TAVIK_GUARDED_BY (lock) is only touched with that lock held and that a
// function marked TAVIK_REQUIRES (lock) is only called with it held; other compilers ignore the
// marks. The standard mutex carries no marks of its own, so guarded state uses `varno::Mutex`.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TAVIK_THREAD_ANNOTATION(x) __attribute__ ((x))
#else
#define TAVIK_THREAD_ANNOTATION(x)
#endif

#define TAVIK_CAPABILITY(name) TAVIK_THREAD_ANNOTATION (capability (name))
#define TAVIK_SCOPED_CAPABILITY TAVIK_THREAD_ANNOTATION (scoped_lockable)
#define TAVIK_GUARDED_BY(lock) TAVIK_THREAD_ANNOTATION (guarded_by (lock))
#define TAVIK_PT_GUARDED_BY(lock) TAVIK_THREAD_ANNOTATION (pt_guarded_by (lock))
#define TAVIK_REQUIRES(...) TAVIK_THREAD_ANNOTATION (requires_capability (__VA_ARGS__))
#define TAVIK_EXCLUDES(...) TAVIK_THREAD_ANNOTATION (locks_excluded (__VA_ARGS__))
#define TAVIK_ACQUIRE(...) TAVIK_THREAD_ANNOTATION (acquire_capability (__VA_ARGS__))
#define TAVIK_RELEASE(...) TAVIK_THREAD_ANNOTATION (release_capability (__VA_ARGS__))
#define TAVIK_TRY_ACQUIRE(...) TAVIK_THREAD_ANNOTATION (try_acquire_capability (__VA_ARGS__))
#define TAVIK_NO_THREAD_SAFETY_ANALYSIS TAVIK_THREAD_ANNOTATION (no_thread_safety_analysis)

namespace varno
{
/** A standard mutex the analysis knows as a lock. It is one (it derives from std::mutex), so code
    that takes it through std::lock_guard or std::unique_lock still works, unchecked. */
class TAVIK_CAPABILITY ("mutex") Mutex : public std::mutex
{
public:
    void lock() TAVIK_ACQUIRE() { std::mutex::lock(); }
    void unlock() TAVIK_RELEASE() { std::mutex::unlock(); }
    bool try_lock() TAVIK_TRY_ACQUIRE (true) { return std::mutex::try_lock(); }
};

/** Holds a `Mutex` for its scope. `wait` releases it while it waits on a condition (which must be
    a std::condition_variable_any) and holds it again before it returns; a condition that reads
    guarded members is a lambda marked TAVIK_REQUIRES (the lock). `unlock` lets it go for a while
    and `lock` takes it again; the destructor releases it only when it is held. */
class TAVIK_SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock (Mutex& mutexToLock) TAVIK_ACQUIRE (mutexToLock) : mutex (mutexToLock) { mutex.lock(); }
    ~MutexLock() TAVIK_RELEASE()
    {
        if (held)
            mutex.unlock();
    }

    void unlock() TAVIK_RELEASE()
    {
        mutex.unlock();
        held = false;
    }

    void lock() TAVIK_ACQUIRE()
    {
        mutex.lock();
        held = true;
    }

    template <typename Predicate>
    void wait (std::condition_variable_any& condition, Predicate done)
    {
        condition.wait (mutex, done);
    }

    template <typename Predicate, typename Duration>
    bool waitFor (std::condition_variable_any& condition, Duration timeout, Predicate done)
    {
        return condition.wait_for (mutex, timeout, done);
    }

    MutexLock (const MutexLock&) = delete;
    MutexLock& operator= (const MutexLock&) = delete;

private:
    Mutex& mutex;
    bool held = true;
};
} // namespace varno
