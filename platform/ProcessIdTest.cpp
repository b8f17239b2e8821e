/*
 * Checks that this process's id is positive and runs, while 0, -1 and 1 << 40 never run.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (ProcessId, OnlyAnIdOfAProcessThatExistsRuns)
{
    EXPECT_GT (currentProcessId(), 0);
    EXPECT_TRUE (processRuns (currentProcessId()));
    for (const juce::int64 id : { (juce::int64) 0, (juce::int64) -1, (juce::int64) 1 << 40 })
        EXPECT_FALSE (processRuns (id)) << id;
}
} // namespace varno::platform
