/*
 * Checks the lock's rules with non-waiting locks inside one process. Exclusive and shared holders
 * of a lock file exclude each other as flock kinds do, and a lock ends when its object is
 * destroyed. recordHolder leaves only the process id and a newline, and a folder lock needs a
 * folder that exists.
 */
#include "platform/FileLock.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (FileLock, HoldersOfALockFileExcludeEachOtherAsTheirKindsSay)
{
    testing::ScratchFolder scratch ("lock");
    const auto file = scratch / "product.lock";
    {
        const FileLock first (file, FileLock::On::lockFile, true, false);
        ASSERT_TRUE (first.isHeld());
        // A second object in the same process conflicts because each constructor opens its own
        // descriptor.
        const FileLock second (file, FileLock::On::lockFile, true, false);
        EXPECT_FALSE (second.isHeld());
        EXPECT_TRUE (second.isHeldElsewhere());
        const FileLock reader (file, FileLock::On::lockFile, false, false);
        EXPECT_FALSE (reader.isHeld());
    }
    {
        const FileLock reader (file, FileLock::On::lockFile, false, false);
        const FileLock other (file, FileLock::On::lockFile, false, false);
        EXPECT_TRUE (reader.isHeld());
        EXPECT_TRUE (other.isHeld());
        // Two shared holders coexist, but an exclusive request is refused while either of them
        // holds.
        const FileLock writer (file, FileLock::On::lockFile, true, false);
        EXPECT_FALSE (writer.isHeld());
    }
    const FileLock again (file, FileLock::On::lockFile, true, false);
    EXPECT_TRUE (again.isHeld()) << "a lock ends with its holder";
}

TEST (FileLock, TheHoldersProcessIdIsReadableWhileTheLockIsHeld)
{
    testing::ScratchFolder scratch ("lock");
    const auto file = scratch / "jobs.lock";
    // This text is longer than any process id, so the checks below fail unless recordHolder
    // truncates before it writes.
    testing::writeBytes (file, "an older holder's longer text\n");
    FileLock lock (file, FileLock::On::lockFile, true, false);
    ASSERT_TRUE (lock.isHeld());
    lock.recordHolder();
    const auto text = juce::String (testing::readBytes (file));
    EXPECT_TRUE (text.endsWithChar ('\n'));
    EXPECT_TRUE (text.trimEnd().containsOnly ("0123456789")) << text;
    EXPECT_GT (text.getIntValue(), 0);
}

TEST (FileLock, AFolderIsLockedWhileItExists)
{
    testing::ScratchFolder scratch ("lock");
    {
        const FileLock first (scratch.get(), FileLock::On::folder, true, false);
        ASSERT_TRUE (first.isHeld());
        const FileLock second (scratch.get(), FileLock::On::folder, true, false);
        EXPECT_TRUE (second.isHeldElsewhere());
    }
    EXPECT_TRUE (FileLock (scratch.get(), FileLock::On::folder, true, false).isHeld());
    // A missing folder cannot be opened, so the lock is neither held nor reported as held
    // elsewhere.
    const FileLock missing (scratch / "missing", FileLock::On::folder, true, false);
    EXPECT_FALSE (missing.isHeld());
    EXPECT_FALSE (missing.isHeldElsewhere());
}
} // namespace varno::platform
