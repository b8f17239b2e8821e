/*
 * Builds a container of 600 files spread over seven directories, then reopens it read-only and has
 * six threads read random files and list directories at the same time. Each thread compares what
 * it reads with the expected bytes. Every mismatch goes into one atomic counter, which is checked
 * after all threads join.
 */
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace varno::fs2;
using varno::testing::ScratchFolder;

namespace
{
std::string contentOf (int i)
{
    std::string data;
    // Lengths run from 100 to 3099 bytes; file 1 holds 137 letters, starting at 'b'.
    for (int k = 0; k < 100 + (i * 37) % 3000; ++k)
        data += (char) ('a' + (i + k) % 26);
    return data;
}

juce::String pathOf (int i)
{
    // File i lives in directory i % 7: file 599 is "/d4/f599".
    return "/d" + juce::String (i % 7) + "/f" + juce::String (i);
}

// Several threads look paths up, list directories and read files of one read-only container at
// once. Run it under ThreadSanitizer as well (see docs/container-format.md).
TEST (ConcurrencyTest, ThreadsReadOneContainer)
{
    ScratchFolder scratch{ "threads" };
    const auto container = scratch / "shared.zyb";
    constexpr int files = 600;

    {
        // The writing container closes at the end of this block, before the read-only one opens.
        FileSystem fs (container, OpenMode::create);
        for (int d = 0; d < 7; ++d)
            fs.createDirectory ("/d" + juce::String (d));
        for (int i = 0; i < files; ++i)
        {
            const auto data = contentOf (i);
            juce::MemoryInputStream in (data.data(), data.size(), false);
            ASSERT_FALSE (fs.createFile (pathOf (i), (juce::int64) data.size(), in, 0).isNull());
        }
    }

    FileSystem fs (container, OpenMode::readOnly);
    ASSERT_TRUE (fs.isValid());
    std::atomic<int> failures{ 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back (
            [&, t]
            {
                // Each thread seeds its own generator, so the runs can be repeated.
                std::mt19937 random ((unsigned) t);
                for (int round = 0; round < 150; ++round)
                {
                    const int i = (int) (random() % files);
                    auto file = Handle<File> (fs.getINode (pathOf (i)));
                    // A file that cannot be found or opened leaves `out` empty, which counts as a
                    // failure.
                    auto in = file.get() != nullptr ? file->createInputStream() : nullptr;
                    juce::MemoryOutputStream out;
                    if (in != nullptr)
                        out.writeFromInputStream (*in, -1);
                    if (std::string ((const char*) out.getData(), out.getDataSize()) != contentOf (i))
                        ++failures;

                    if (round % 25 == 0)
                    {
                        int listed = 0;
                        auto directory = Handle<Directory> (fs.getINode ("/d" + juce::String (i % 7)));
                        for (auto it = directory->begin(); it != directory->end(); ++it)
                            ++listed;
                        // Directory r holds the files i < 600 with i % 7 == r, which is (600 + 6 -
                        // r) / 7 of them: 86 for r = 0 and 85 for r = 5.
                        if (listed != (files + 6 - i % 7) / 7)
                            ++failures;
                    }
                }
            });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
}
} // namespace
