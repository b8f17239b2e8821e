#include "platform/AllJobsRequests.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace varno::platform
{
namespace
{
/** A shell that holds `lockFile` open, writes its own id into it (or `claimedPid`), reports that it
    is ready in `readyFile`, and with `listens` writes "pause" or "resume" into `heardFile` when the
    signals come. Killed and reaped when the object goes. */
class LockHolder
{
public:
    LockHolder (const juce::File& lockFile, const juce::File& readyFile, const juce::File& heardFile, bool listens,
                const std::string& claimedPid = "$$")
    {
        const std::string heard = "'" + heardFile.getFullPathName().toStdString() + "'";
        std::string script;
        if (listens)
            script += "trap 'echo pause >> " + heard + "' USR1; trap 'echo resume >> " + heard + "' USR2; ";
        script += "exec 3<>'" + lockFile.getFullPathName().toStdString() + "'; echo " + claimedPid + " > '"
                  + lockFile.getFullPathName().toStdString() + "'; touch '" + readyFile.getFullPathName().toStdString()
                  + "'; while :; do sleep 0.05; done";
        std::vector<std::string> words{ "/bin/sh", "-c", script };
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
        if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }

    ~LockHolder()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t processId() const { return pid; }
    bool isAlive() const { return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0; }

private:
    pid_t pid = -1;
};

bool eventually (const std::function<bool()>& done)
{
    for (int waited = 0; waited < 10000; waited += 10)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return done();
}
} // namespace

// Only a process that has the lock file open and catches the signal is sent it: one that does not
// listen would be ended by it, and an id left in a file by a program that has ended may belong to
// another program by now.
TEST (AllJobsRequests, ReachOnlyLockHoldersThatListen)
{
    testing::ScratchFolder scratch ("all-jobs-requests");
    const auto locks = scratch.get().getChildFile ("locks");
    ASSERT_TRUE (locks.createDirectory());
    const auto file = [&] (const char* name) { return scratch.get().getChildFile (name); };

    LockHolder listening (locks.getChildFile ("1.lock"), file ("ready-1"), file ("heard-1"), true);
    LockHolder deaf (locks.getChildFile ("2.lock"), file ("ready-2"), file ("heard-2"), false);
    // Claims the id of the deaf holder, which does not have this file open.
    LockHolder impostor (locks.getChildFile ("3.lock"), file ("ready-3"), file ("heard-3"), true,
                         std::to_string (deaf.processId()));
    ASSERT_TRUE (eventually (
        [&] { return file ("ready-1").exists() && file ("ready-2").exists() && file ("ready-3").exists(); }));

    EXPECT_EQ (sendAllJobsRequest (locks, AllJobsRequest::pause), std::vector<int>{ listening.processId() });
    ASSERT_TRUE (eventually ([&] { return file ("heard-1").loadFileAsString() == "pause\n"; }));
    EXPECT_EQ (sendAllJobsRequest (locks, AllJobsRequest::resume), std::vector<int>{ listening.processId() });
    ASSERT_TRUE (eventually ([&] { return file ("heard-1").loadFileAsString() == "pause\nresume\n"; }));

    EXPECT_TRUE (deaf.isAlive());
    EXPECT_FALSE (file ("heard-3").exists());
    EXPECT_TRUE (sendAllJobsRequest (scratch.get().getChildFile ("no locks"), AllJobsRequest::pause).empty());
}

TEST (AllJobsRequests, TheLastRequestReceivedIsTakenOnce)
{
    listenForAllJobsRequests();
    EXPECT_EQ (takeAllJobsRequest(), AllJobsRequest::none);
    ::raise (SIGUSR1);
    ::raise (SIGUSR2); // a resume right after the pause replaces it
    EXPECT_EQ (takeAllJobsRequest(), AllJobsRequest::resume);
    EXPECT_EQ (takeAllJobsRequest(), AllJobsRequest::none);
    ::raise (SIGUSR1);
    EXPECT_EQ (takeAllJobsRequest(), AllJobsRequest::pause);
}
} // namespace varno::platform
