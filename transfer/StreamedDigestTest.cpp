#include "transfer/StreamedDigest.h"

#include "testing/RarArchiver.h"
#include "testing/TestSupport.h"
#include "transfer/IntegrityCheck.h"
#include "transfer/RarExtraction.h"
#include "transfer/test/JobState.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <future>

using namespace varno::transfer;
using varno::fs2::Header;
using varno::testing::ScratchFolder;
using varno::testing::readBytes;
using varno::testing::writeBytes;
using varno::transfer::test::JobState;

namespace
{
juce::File operator/ (const juce::File& folder, const char* child)
{
    return folder.getChildFile (child);
}

std::string pseudoRandomBytes (size_t size, int seed = 5)
{
    std::string bytes (size, '\0');
    juce::Random random (seed);
    for (auto& byte : bytes)
        byte = static_cast<char> (random.nextInt (256));
    return bytes;
}

std::array<juce::uint8, 16> md5Of (const std::string& bytes)
{
    const juce::MD5 digest (bytes.data(), bytes.size());
    std::array<juce::uint8, 16> result{};
    std::copy_n (digest.getChecksumDataArray(), 16, result.begin());
    return result;
}

/** A container as a writer makes it: magic, version, the digest of the body, the body. */
std::string container (const std::string& body)
{
    juce::MemoryOutputStream head;
    head.write ("ZYB2", 4);
    head.writeInt (3);
    head.write (md5Of (body).data(), 16);
    return std::string (static_cast<const char*> (head.getData()), head.getDataSize()) + body;
}

} // namespace

TEST (BackgroundBodyDigest, DigestsWhatFollowsTheHeaderHoweverTheBytesArrive)
{
    struct Case
    {
        size_t size;
        size_t piece;
    };
    const Case cases[] = {
        { 0, 1 },
        { 10, 3 },  // shorter than a header: nothing of a body
        { 24, 24 }, // exactly a header
        { 25, 7 },
        { (1 << 20) + 24, 1 << 20 }, // pieces that end across the block boundaries
        { 3 * (1 << 20) + 5, 4099 },
        { 12 * (1 << 20) + 1, 5 << 20 }, // more than the blocks in flight in one piece
    };
    BackgroundBodyDigest digest;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + " bytes in pieces of " + std::to_string (c.piece));
        const auto bytes = pseudoRandomBytes (c.size);
        digest.begin();
        for (size_t at = 0; at < bytes.size(); at += c.piece)
            digest.add (bytes.data() + at, std::min (c.piece, bytes.size() - at));
        const auto result = digest.finish();
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (result->bytes, static_cast<juce::int64> (c.size));
        EXPECT_EQ (result->bodyDigest, md5Of (bytes.size() > 24 ? bytes.substr (24) : std::string()));
    }

    // A file abandoned halfway leaves nothing in the next one's digest.
    digest.begin();
    const auto abandoned = pseudoRandomBytes (2 << 20, 1);
    digest.add (abandoned.data(), abandoned.size());
    digest.begin();
    const auto next = pseudoRandomBytes (100, 2);
    digest.add (next.data(), next.size());
    const auto result = digest.finish();
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->bytes, 100);
    EXPECT_EQ (result->bodyDigest, md5Of (next.substr (24)));
}

class StreamedCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBytes (source / "Good.zyb", container (pseudoRandomBytes (600 * 1024, 1)));
        // The body does not match the digest its header stores.
        auto damaged = container (pseudoRandomBytes (300 * 1024, 2));
        damaged[24 + 1000] ^= 1;
        writeBytes (source / "Damaged.zyb", damaged);
        writeBytes (source / "readme.txt", "not a container");
    }

    juce::File archiveOf (const juce::StringArray& options)
    {
        juce::StringArray arguments{ "a", "-idq", "-ep1", "-r" };
        arguments.addArray (options);
        arguments.add ((scratch / "bank.rar").getFullPathName());
        arguments.add (source.get().getFullPathName() + "/");
        EXPECT_TRUE (varno::testing::runRar (arguments));
        return scratch / (options.contains ("-v200k") ? "bank.part1.rar" : "bank.rar");
    }

    bool check (const juce::File& file, const StreamedDigests& digests)
    {
        JobState checkJob;
        return checkContainerIntegrity (file, checkJob.stop, checkJob.progress, checkJob.speed, digests.find (file))
               == IntegrityOutcome::intact;
    }

    ScratchFolder scratch{ "streamed" };
    ScratchFolder source{ "streamed-source" };
    juce::File output = scratch / "out";
    JobState job;
};

TEST_F (StreamedCheckTest, TheExtractionDigestsTheWantedContainersAndTheCheckComparesWithTheirHeaders)
{
    const juce::StringArray archives[] = { {}, { "-s" }, { "-m0", "-v200k" } };
    for (const auto& options : archives)
    {
        SCOPED_TRACE (options.joinIntoString (" "));
        scratch.get().deleteRecursively();
        scratch.get().createDirectory();
        const auto archive = archiveOf (options);
        const auto good = output / "Good.zyb", damaged = output / "Damaged.zyb", readme = output / "readme.txt";

        StreamedDigests digests (juce::Array<juce::File>{ good, damaged });
        extractRar (archive, output, job.stop, job.progress, job.speed, &digests);

        ASSERT_NE (digests.find (good), nullptr);
        ASSERT_NE (digests.find (damaged), nullptr);
        EXPECT_EQ (digests.find (good)->bytes, good.getSize());
        EXPECT_EQ (digests.find (damaged)->bytes, damaged.getSize());
        EXPECT_EQ (digests.find (readme), nullptr);

        EXPECT_TRUE (check (good, digests));
        EXPECT_FALSE (check (damaged, digests));
    }
}

TEST_F (StreamedCheckTest, ACheckCoveredByTheStreamReadsOnlyTheHeaderAndOtherwiseTheWholeFile)
{
    const auto good = output / "Good.zyb";
    StreamedDigests digests (juce::Array<juce::File>{ good });
    extractRar (archiveOf ({}), output, job.stop, job.progress, job.speed, &digests);
    const auto streamed = *digests.find (good);
    const auto bytes = readBytes (good);

    // A streamed digest that does not match the header fails the file whatever the file holds;
    // one that did not see all the file holds leaves the check to the file's bytes.
    auto wrong = streamed;
    wrong.bodyDigest[0] ^= 1;
    auto tooShort = wrong;
    tooShort.bytes -= 1;
    auto tooLong = wrong;
    tooLong.bytes += 1;
    struct Case
    {
        const char* name;
        StreamedDigest digest;
        std::string fileBytes;
        bool passes;
    };
    const Case cases[] = {
        { "streamed and on disk alike", streamed, bytes, true },
        { "the stream and the header differ", wrong, bytes, false },
        { "the stream missed the last byte: the file is read", tooShort, bytes, true },
        { "the stream saw more than the file holds: the file is read", tooLong, bytes, true },
        // The body is not read again: only a check that read it could see this change.
        { "the body changed after it was written", streamed, bytes.substr (0, 5000) + "x" + bytes.substr (5001), true },
        { "the header changed after it was written", streamed, bytes.substr (0, 9) + "x" + bytes.substr (10), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (good, c.fileBytes);
        JobState checkJob;
        EXPECT_EQ (checkContainerIntegrity (good, checkJob.stop, checkJob.progress, checkJob.speed, &c.digest),
                   c.passes ? IntegrityOutcome::intact : IntegrityOutcome::damaged);
        EXPECT_DOUBLE_EQ (checkJob.progress.load(), 1.0);
        EXPECT_GT (checkJob.speed.load(), 0.0);
    }
}

TEST_F (StreamedCheckTest, AnEntryThatWasStoppedOrWrittenAgainHasNoStreamedDigest)
{
    // The only entry, large enough that the stop comes while it is being written.
    (source / "Damaged.zyb").deleteFile();
    (source / "readme.txt").deleteFile();
    writeBytes (source / "Good.zyb", container (pseudoRandomBytes (48 * 1024 * 1024, 3)));
    const auto archive = archiveOf ({ "-m0" });
    const auto good = output / "Good.zyb";

    StreamedDigests digests (juce::Array<juce::File>{ good });
    // The stopper gives up when the extraction ended without any progress (it failed at once).
    std::atomic<bool> ended{ false };
    auto stopper = std::async (std::launch::async,
                               [&]
                               {
                                   while (job.progress.load() == 0.0 && ! ended)
                                       std::this_thread::yield();
                                   job.stop = true;
                               });
    EXPECT_NO_THROW (extractRar (archive, output, job.stop, job.progress, job.speed, &digests));
    ended = true;
    stopper.get();
    ASSERT_TRUE (job.stop.load());
    EXPECT_EQ (digests.find (good), nullptr);

    // What was known of a file is dropped when an extraction writes it again without digesting it.
    job.stop = false;
    job.progress = 0.0;
    extractRar (archive, output, job.stop, job.progress, job.speed, &digests);
    ASSERT_NE (digests.find (good), nullptr);
    StreamedDigests none;
    none.record (good, *digests.find (good));
    extractRar (archive, output, job.stop, job.progress, job.speed, &none);
    EXPECT_EQ (none.find (good), nullptr);
}

TEST (StreamedDigests, AMillionWantedFilesAreEachFoundOnce)
{
    // A bank of a great many containers: every file is wanted exactly once, whatever the order of
    // the questions, and the rest are not. Built and asked in time in proportion to the count (the
    // test's time limit stands far below what searching a list for each would take).
    constexpr int count = 1000000;
    const auto folder = juce::File ("/staging");
    juce::Array<juce::File> files;
    files.ensureStorageAllocated (count + 1);
    for (int i = 0; i < count; ++i)
        files.add (folder.getChildFile ("c" + juce::String (i) + ".zyb"));
    files.add (files.getFirst()); // named twice

    const StreamedDigests digests (files);
    int wanted = 0;
    for (int i = count; --i >= 0;)
        wanted += digests.wants (files.getReference (i)) ? 1 : 0;
    EXPECT_EQ (wanted, count);
    EXPECT_FALSE (digests.wants (folder.getChildFile ("c" + juce::String (count) + ".zyb")));
    EXPECT_FALSE (digests.wants (folder.getChildFile ("C0.zyb")));
}
