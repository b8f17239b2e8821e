/*
 * Tests checkContainerIntegrity on containers built in memory the way a writer lays them out and
 * written to a scratch folder. A table of single-bit flips and cut files shows which bytes the
 * check depends on. Other tests check that progress ends at 1, and that a stop answers stopped
 * whether it comes mid-read or is already set.
 */
#include "transfer/IntegrityCheck.h"

#include "testing/TestSupport.h"
#include "transfer/test/JobState.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <future>

using namespace varno::transfer;
using varno::testing::ScratchFolder;
using varno::testing::readBytes;
using varno::testing::writeBytes;

using varno::transfer::test::JobState;

namespace
{
std::string pseudoRandomBytes (size_t size)
{
    std::string bytes (size, '\0');
    // A fixed seed gives the same body, and so the same digest, on every run.
    juce::Random random (3);
    for (auto& byte : bytes)
        byte = static_cast<char> (random.nextInt (256));
    return bytes;
}

/** A container as a writer makes it: magic, version, the digest of the body, the body. */
std::string container (const std::string& body, const std::string& magic = "ZYB2", int version = 3)
{
    // The head is 4 magic bytes, a 4-byte version and the 16-byte MD5, so the body starts at
    // offset 24, the base the cases below add to.
    juce::MemoryOutputStream head;
    head.write (magic.data(), magic.size());
    head.writeInt (version);
    const juce::MD5 digest (body.data(), body.size());
    head.write (digest.getChecksumDataArray(), 16);
    return std::string (static_cast<const char*> (head.getData()), head.getDataSize()) + body;
}

std::string flipped (std::string bytes, size_t offset)
{
    // Toggling the lowest bit changes any byte value, so every offset gives a different file of
    // the same length.
    bytes[offset] ^= 0x01;
    return bytes;
}
} // namespace

TEST (IntegrityCheck, ComparesTheBodyWithTheDigestInTheHeader)
{
    ScratchFolder scratch ("containers");
    const auto body = pseudoRandomBytes (300 * 1024);
    const auto good = container (body);
    struct Case
    {
        const char* name;
        std::string bytes;
        bool passes;
    };
    // Offsets follow the layout: 3 is the last magic byte, 5 lies in the version (bytes 4 to 7), 8
    // + 15 = 23 is the last digest byte, and 24 + 150000 is inside the body. "VrnFS" overwrites
    // the magic and one version byte, and 20 bytes end before the digest does.
    const Case cases[] = {
        { "intact", good, true },
        { "format version 2", container (body, "ZYB2", 2), true },
        { "version not looked at", flipped (good, 5), true },
        { "empty body", container (""), true },
        { "body byte altered", flipped (good, 24 + 150000), false },
        { "last byte altered", flipped (good, good.size() - 1), false },
        { "stored digest altered", flipped (good, 8 + 15), false },
        { "magic altered", flipped (good, 3), false },
        { "body cut short", good.substr (0, good.size() - 1), false },
        { "older container format", "VrnFS" + good.substr (5), false },
        { "head shorter than 24 bytes", good.substr (0, 20), false },
        { "empty file", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case overwrites the same file, and a fresh JobState keeps one case's progress from
        // carrying into the next.
        const auto file = scratch / "bank.zyb";
        writeBytes (file, c.bytes);
        JobState job;
        EXPECT_EQ (checkContainerIntegrity (file, job.stop, job.progress, job.speed),
                   c.passes ? IntegrityOutcome::intact : IntegrityOutcome::damaged);
    }

    JobState job;
    EXPECT_EQ (checkContainerIntegrity (scratch / "missing.zyb", job.stop, job.progress, job.speed),
               IntegrityOutcome::damaged);
}

TEST (IntegrityCheck, ReportsProgressAndSpeedAndEndsAtTheWholeFile)
{
    ScratchFolder scratch ("containers");
    const auto file = scratch / "bank.zyb";
    writeBytes (file, container (pseudoRandomBytes (3 * 1024 * 1024 + 5)));

    JobState job;
    EXPECT_EQ (checkContainerIntegrity (file, job.stop, job.progress, job.speed), IntegrityOutcome::intact);
    EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
    EXPECT_GT (job.speed.load(), 0.0);
}

// A stopped check has proved nothing: it is neither a pass nor a failure.
TEST (IntegrityCheck, AStopMidwayAnswersStopped)
{
    ScratchFolder scratch ("containers");
    const auto file = scratch / "bank.zyb";
    // Damaged at the end, so that only a check that stopped early can pass.
    auto bytes = container (std::string (32 * 1024 * 1024, 'b'));
    bytes.back() ^= 1;
    writeBytes (file, bytes);

    JobState job;
    auto stopper = std::async (std::launch::async,
                               [&]
                               {
                                   // Waiting for the first progress write puts the stop inside the
                                   // body read rather than before it starts; a 32 MiB body keeps
                                   // the read going long enough.
                                   while (job.progress.load() == 0.0)
                                       std::this_thread::yield();
                                   job.stop = true;
                               });
    EXPECT_EQ (checkContainerIntegrity (file, job.stop, job.progress, job.speed), IntegrityOutcome::stopped);
    stopper.get();
    // Progress below 1 shows the read broke off before the end.
    EXPECT_LT (job.progress.load(), 1.0);

    // A stop already set checks nothing, also of a file whose digest matches.
    EXPECT_EQ (checkContainerIntegrity (file, job.stop, job.progress, job.speed), IntegrityOutcome::stopped);
    const auto intact = scratch / "intact.zyb";
    writeBytes (intact, container (std::string (1024, 'b')));
    // The stop flag is still set from the first check, so even a file whose digest matches answers
    // stopped.
    EXPECT_EQ (checkContainerIntegrity (intact, job.stop, job.progress, job.speed), IntegrityOutcome::stopped);
}
