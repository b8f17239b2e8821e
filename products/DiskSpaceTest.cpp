#include "products/DiskSpace.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varno::products
{
// Jobs that start together create the same install and temporary folders at the same moment:
// each of them must find the folder made, whoever made it.
TEST (DiskSpaceTest, FoldersCreatedByManyThreadsAtOnce)
{
    varno::testing::ScratchFolder scratch{ "disk-space" };
    constexpr int threadCount = 8;
    for (int round = 0; round < 40; ++round)
    {
        const auto folder = scratch / ("round" + juce::String (round) + "/install/banks");
        std::atomic<int> ready{ 0 };
        std::vector<std::string> errors (threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back (
                [&, t]
                {
                    ++ready;
                    while (ready < threadCount)
                        std::this_thread::yield();
                    try
                    {
                        ensureWritableDirectory (folder);
                    }
                    catch (const std::exception& e)
                    {
                        errors[static_cast<size_t> (t)] = e.what();
                    }
                });
        for (auto& thread : threads)
            thread.join();
        for (const auto& error : errors)
            ASSERT_EQ (error, "") << "round " << round;
        EXPECT_TRUE (folder.isDirectory());
    }
}
} // namespace varno::products
