/*
 * Tests RAR size counting and extraction against archives made by the rar tool through runRar, and
 * against tiny RAR 5 archives assembled byte by byte here so that empty archives and huge declared
 * sizes need no tool. Each test works in ScratchFolders and extracts into a folder three levels
 * below the scratch folder, reading the stop flag, progress and speed from a JobState. Errors are
 * compared by their whole text through thrownBy, or by a prefix where the text ends in the
 * machine's free space. EscapingEntriesTest builds archives whose names or links lead out of the
 * destination and checks that nothing lands outside.
 */
#include "transfer/RarExtraction.h"

#include "testing/RarArchiver.h"
#include "testing/TestSupport.h"
#include "transfer/test/JobState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <sys/stat.h>

using namespace varno::transfer;
using varno::testing::ScratchFolder;
using varno::testing::readBytes;
using varno::testing::writeBytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using varno::transfer::test::JobState;
using varno::transfer::test::thrownBy;

namespace
{
// Lets paths be written as folder / "sub" / "b.bin"; each step is getChildFile, so the result is
// still a juce::File.
juce::File operator/ (const juce::File& folder, const char* child)
{
    return folder.getChildFile (child);
}

// A fixed seed makes juce::Random repeat itself, so the same size and seed always give the same
// bytes, each drawn from 0 to 255.
std::string pseudoRandomBytes (size_t size, int seed)
{
    std::string bytes (size, '\0');
    juce::Random random (seed);
    for (auto& byte : bytes)
        byte = static_cast<char> (random.nextInt (256));
    return bytes;
}

// Bitwise reflected CRC-32 with start value and final inversion of all ones. The mask 0u - (crc &
// 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only
// then, without a branch.
std::uint32_t crc32 (const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/** A RAR 5 header block: its CRC32, its size (one byte: `body` is short) and `body`. */
std::string rar5Header (const std::string& body)
{
    // The one size byte is read as a variable-length number, which stays one byte only while its
    // high bit is clear, so body must be under 128 bytes; the size byte is covered by the CRC.
    const std::string sized = static_cast<char> (body.size()) + body;
    const auto crc = crc32 (sized);
    std::string bytes;
    // The CRC goes before the size, lowest byte first.
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char> ((crc >> shift) & 0xFF);
    return bytes + sized;
}

// The explicit length keeps the trailing NUL bytes, which the C-string constructor would stop at;
// the two headers below do the same.
const std::string rar5Signature ("Rar!\x1a\x07\x01\x00", 8);
const std::string rar5MainHeader = rar5Header (std::string ("\x01\x00\x00", 3));
const std::string rar5EndHeader = rar5Header (std::string ("\x05\x00\x00", 3));

/** A RAR 5 archive with no entries at all: the signature, a main header and an end header. */
std::string emptyArchive()
{
    return rar5Signature + rar5MainHeader + rar5EndHeader;
}

/** A RAR 5 archive whose entries (stored, without data) declare the unpacked sizes `sizes`. */
std::string archiveDeclaring (const std::vector<std::uint64_t>& sizes)
{
    // Encodes seven bits a byte, lowest first, with the high bit set while more follows: 1000
    // gives 0xE8 then 0x07, and 0 gives the single byte 0x00 because the loop runs at least once.
    const auto vint = [] (std::uint64_t value)
    {
        std::string bytes;
        do
        {
            const auto low = static_cast<char> (value & 0x7F);
            value >>= 7;
            bytes += static_cast<char> (low | (value != 0 ? 0x80 : 0));
        } while (value != 0);
        return bytes;
    };
    auto bytes = rar5Signature + rar5MainHeader;
    int number = 0;
    for (const auto size : sizes)
    {
        // Entries are named f1.bin, f2.bin and so on, and no data follows any header, so such an
        // archive is only fit for size counting.
        const auto name = "f" + std::to_string (++number) + ".bin";
        // type 2 (file), no header flags, no file flags, the size, attributes 0, stored, Unix, name
        bytes += rar5Header (std::string ("\x02\x00\x00", 3) + vint (size) + std::string ("\x00\x00\x01", 3)
                             + vint (name.size()) + name);
    }
    return bytes + rar5EndHeader;
}

// The source holds a small file, a 300 KiB file and a read-only file, and a.txt is given a
// modification time in 2001, so extraction's rules on permissions and times can be checked.
class RarExtractionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBytes (source / "a.txt", "hello");
        // 300 KiB of pseudo-random bytes stored with -m0 is large enough to split into several
        // 100k volumes.
        writeBytes (source / "sub" / "b.bin", pseudoRandomBytes (300 * 1024, 1));
        writeBytes (source / "sub" / "read-only.txt", "keep");
        // Mode 0444 removes write access for everyone, so the archive records the file as
        // read-only; the tests expect the extracted copy to be writable.
        chmod ((source / "sub" / "read-only.txt").getFullPathName().toRawUTF8(), 0444);
        (source / "a.txt").setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));
    }

    /** An archive of the files in `folder` (default: the source files), paths relative to it. */
    juce::File makeArchive (const juce::String& name, const juce::StringArray& options, juce::File folder = {})
    {
        // An empty File is the default and means the source folder.
        if (folder == juce::File())
            folder = source.get();
        const auto archive = scratch / name;
        // With -ep1 and the trailing slash on the folder, names are stored relative to the folder;
        // -r recurses, -idq keeps the tool quiet, and the caller's switches go before the archive
        // name.
        juce::StringArray arguments{ "a", "-idq", "-ep1", "-r" };
        arguments.addArray (options);
        arguments.add (archive.getFullPathName());
        arguments.add (folder.getFullPathName() + "/");
        // The returned name is the one asked for; with -v the tool writes name.partN.rar volumes
        // instead, so callers then open the first volume themselves.
        EXPECT_TRUE (varno::testing::runRar (arguments));
        return archive;
    }

    // Sums every file under the source recursively, which is what getRarUnpackedSize should report
    // for an archive of it.
    juce::int64 sourceSize() const
    {
        juce::int64 total = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (source.get(), true, "*", juce::File::findFiles))
            total += entry.getFile().getSize();
        return total;
    }

    void extract (const juce::File& archive) { extractRar (archive, output, job.stop, job.progress, job.speed); }

    /** The process error text up to its free-space figure, which depends on the machine. */
    std::string processErrorStart (const std::string& codeAndName, const juce::File& archive, const std::string& entry)
    {
        // Stops just before the free-space figure; "Write Access: true" assumes the output folder
        // can be written.
        return "RAR: Process Error: " + codeAndName + " extracting: " + archive.getFullPathName().toStdString()
               + " [File:" + entry + "] to: " + output.getFullPathName().toStdString()
               + " [Write Access: true / Available space on HD: ";
    }

    ScratchFolder scratch{ "rar" };
    ScratchFolder source{ "rar-source" };
    // From here "../../evil" resolves to scratch/deep/evil, the place EscapingEntriesTest checks
    // as outside.
    juce::File output = scratch / "deep" / "er" / "out";
    JobState job;
};
} // namespace

TEST_F (RarExtractionTest, ExtractsPlainSolidAndMultiVolumeArchives)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        const char* firstVolume;
    };
    // The volumes case stores without compression and splits at 100k, so its first volume is
    // volumes.part1.rar rather than the name passed to makeArchive.
    const Case cases[] = {
        { "plain", {}, "plain.rar" },
        { "solid", { "-s" }, "solid.rar" },
        { "volumes", { "-m0", "-v100k" }, "volumes.part1.rar" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeArchive (juce::String (c.name) + ".rar", c.options);
        const auto archive = scratch / c.firstVolume;
        ASSERT_TRUE (archive.existsAsFile());

        EXPECT_EQ (getRarUnpackedSize (archive), sourceSize());
        // Output and progress are reset so each case's files and final progress are its own.
        output.deleteRecursively();
        job.progress = 0.0;
        // A minute back, so a.txt must carry the extraction's time and not the 2001 time set in
        // SetUp.
        const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (60);
        extract (archive);

        EXPECT_EQ (readBytes (output / "a.txt"), "hello");
        EXPECT_EQ (readBytes (output / "sub" / "b.bin"), readBytes (source / "sub" / "b.bin"));
        EXPECT_EQ (readBytes (output / "sub" / "read-only.txt"), "keep");
        EXPECT_TRUE ((output / "sub" / "read-only.txt").hasWriteAccess());
        EXPECT_GT ((output / "a.txt").getLastModificationTime(), before);
        EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
        EXPECT_GT (job.speed.load(), 0.0);
    }
}

TEST_F (RarExtractionTest, AMissingVolumeEndsWithAnError)
{
    makeArchive ("volumes.rar", { "-m0", "-v100k" });
    // A third volume must exist, so deleting part2 leaves a gap in the middle of the set.
    ASSERT_TRUE ((scratch / "volumes.part3.rar").existsAsFile());
    (scratch / "volumes.part2.rar").deleteFile();
    const auto first = scratch / "volumes.part1.rar";

    // Both calls give the "computing size" text: extraction counts the size first and fails there.
    const auto expected = "RAR: Process Error: ERAR_EOPEN 15 computing size: " + first.getFullPathName().toStdString();
    EXPECT_EQ (thrownBy ([&] { getRarUnpackedSize (first); }), expected);
    EXPECT_EQ (thrownBy ([&] { extract (first); }), expected);
}

TEST_F (RarExtractionTest, EncryptedArchivesFailWithThePasswordError)
{
    writeBytes (scratch / "secret" / "secret.txt", std::string (2 * 1024 * 1024, 's'));
    const auto dataEncrypted = makeArchive ("data.rar", { "-psecret" }, scratch / "secret");
    const auto headersEncrypted = makeArchive ("headers.rar", { "-hpsecret" }, scratch / "secret");

    // Only the data is encrypted, so names and sizes can still be listed; the text then ends with
    // describeSize of 2 MiB, "2 MB".
    EXPECT_EQ (getRarUnpackedSize (dataEncrypted), 2 * 1024 * 1024);
    const auto error = thrownBy ([&] { extract (dataEncrypted); });
    EXPECT_THAT (error, StartsWith (processErrorStart ("ERAR_MISSING_PASSWORD 22", dataEncrypted, "secret.txt")));
    EXPECT_THAT (error, ::testing::MatchesRegex (".*Available space on HD: .+ .B / File size: 2 MB\\]"));

    // Encrypted names cannot even be listed.
    const auto unreadable = "RAR: Header Error: ERAR_MISSING_PASSWORD 22 computing size: "
                            + headersEncrypted.getFullPathName().toStdString();
    EXPECT_EQ (thrownBy ([&] { getRarUnpackedSize (headersEncrypted); }), unreadable);
    EXPECT_EQ (thrownBy ([&] { extract (headersEncrypted); }), unreadable);
}

TEST_F (RarExtractionTest, DamagedDataFailsWithTheBadDataError)
{
    const std::string content = pseudoRandomBytes (100 * 1024, 7);
    writeBytes (scratch / "damaged" / "data.bin", content);
    const auto archive = makeArchive ("damaged.rar", { "-m0" }, scratch / "damaged");
    auto bytes = readBytes (archive);
    // With -m0 the content is stored unchanged, so its first 64 bytes locate it; flipping one bit
    // 50000 bytes in damages the data while the headers stay intact.
    const auto stored = bytes.find (content.substr (0, 64));
    ASSERT_NE (stored, std::string::npos);
    bytes[stored + 50000] ^= 0x20;
    writeBytes (archive, bytes);

    EXPECT_THAT (thrownBy ([&] { extract (archive); }),
                 StartsWith (processErrorStart ("ERAR_BAD_DATA 12", archive, "data.bin")));
}

TEST_F (RarExtractionTest, AnEmptyArchiveHasNoSizeAndExtractsNothing)
{
    const auto archive = scratch / "empty.rar";
    writeBytes (archive, emptyArchive());
    // A value other than 0 and 1 shows that an archive with nothing to unpack leaves progress
    // untouched.
    job.progress = 0.25;

    EXPECT_EQ (getRarUnpackedSize (archive), 0);
    extract (archive);
    EXPECT_DOUBLE_EQ (job.progress.load(), 0.25);
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The sizes an archive declares are summed to refuse one that would fill the disk: sizes past the
// int64 range, or adding up past it, must never give a small or negative sum.
TEST_F (RarExtractionTest, DeclaredSizesPastTheInt64RangeCountAsTheLargest)
{
    // Case two is 2^63, one past the int64 range on its own; in case three each size is 3 × 2^61,
    // within the range, but the two add up to 1.5 × 2^63, past it.
    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    const std::pair<std::vector<std::uint64_t>, juce::int64> cases[] = {
        { { 1000, 2000 }, 3000 },
        { { std::uint64_t (1) << 63 }, largest },
        { { std::uint64_t (3) << 61, std::uint64_t (3) << 61 }, largest },
    };
    int number = 0;
    for (const auto& [sizes, total] : cases)
    {
        SCOPED_TRACE (++number);
        const auto archive = scratch / ("declaring" + juce::String (number) + ".rar");
        writeBytes (archive, archiveDeclaring (sizes));
        EXPECT_EQ (getRarUnpackedSize (archive), total);
    }
}

TEST_F (RarExtractionTest, WhatIsNotAnArchiveCannotBeOpened)
{
    writeBytes (scratch / "text.rar", "not an archive at all");
    // A file without the signature and a file that does not exist give the same text from both
    // functions.
    for (const auto& file : { scratch / "text.rar", scratch / "missing.rar" })
    {
        const auto expected = "RAR: Cannot open file: " + file.getFullPathName().toStdString();
        EXPECT_EQ (thrownBy ([&] { getRarUnpackedSize (file); }), expected);
        EXPECT_EQ (thrownBy ([&] { extract (file); }), expected);
    }
}

/** Where an escaping entry would land: next to the destination, or at an absolute path. */
struct EscapeCase
{
    const char* name;
    juce::StringArray options;
    // Name cases archive the payload folder under an altered path; link cases archive the links
    // folder.
    std::function<void()> prepare; // plants links in the archived folder; none: the payload file
};

class EscapingEntriesTest : public RarExtractionTest
{
protected:
    void expectNothingEscapes (const EscapeCase* cases, size_t count)
    {
        writeBytes (scratch / "payload" / "f.txt", "payload");
        for (size_t i = 0; i < count; ++i)
        {
            const auto& c = cases[i];
            SCOPED_TRACE (c.name);
            // The links folder is emptied for each case, so no link of an earlier case goes into
            // the next archive.
            link.deleteRecursively();
            link.createDirectory();
            const bool isLink = c.prepare != nullptr;
            if (isLink)
                c.prepare();
            const auto archive = makeArchive ("escape" + juce::String (static_cast<int> (i)) + ".rar", c.options,
                                              isLink ? link : scratch / "payload");
            // Every case must fail as an unsafe entry, and none of the three places may have been
            // written.
            EXPECT_THAT (thrownBy ([&] { extract (archive); }), StartsWith ("RAR: Unsafe entry name: "));
            EXPECT_FALSE ((outside / "evil").exists());
            EXPECT_FALSE (absolute.exists());
            EXPECT_FALSE (juce::File ("/evil").exists());
        }
    }

    const juce::File outside = scratch / "deep";
    const juce::File absolute = scratch / "absolute";
    const juce::File link = scratch / "links";
};

TEST_F (EscapingEntriesTest, NamesNeverLandOutsideTheDestination)
{
    // -ap prefixes the stored names: "../../evil/f.txt" from output would resolve to
    // scratch/deep/evil, and the absolute prefix to the scratch folder's "absolute" child.
    const EscapeCase cases[] = {
        { "parent components", { "-ap../../evil" }, {} },
        { "absolute name", { "-ap" + absolute.getFullPathName() }, {} },
    };
    expectNothingEscapes (cases, std::size (cases));
}

TEST_F (EscapingEntriesTest, LinksNeverLeadOutsideTheDestination)
{
    const EscapeCase cases[] = {
        { "link leaving the folder",
          { "-ol" },
          [&] { juce::File::createSymbolicLink (link / "escape", "../../evil", false); } },
        { "link to an absolute path",
          { "-ol" },
          [&] { juce::File::createSymbolicLink (link / "escape", absolute.getFullPathName(), false); } },
        { "link in a folder climbing beyond the destination",
          { "-ol" },
          [&]
          {
              (link / "sub").createDirectory();
              // From output/sub, "../../evil" climbs to the parent of output, one level out of the
              // destination.
              juce::File::createSymbolicLink (link / "sub" / "escape", "../../evil", false);
          } },
        // Inside by its text, but ".." after a name climbs from wherever a link by that name leads.
        { "link climbing after a name",
          { "-ol" },
          [&] { juce::File::createSymbolicLink (link / "escape", "sub/../../evil", false); } },
    };
    expectNothingEscapes (cases, std::size (cases));
}

TEST_F (RarExtractionTest, LinksWhoseTargetStaysInsideAreExtracted)
{
    // A bank in four volumes whose last one holds a link to the file beside it, and a link that
    // climbs from its folder to a file at the top.
    const auto bank = scratch / "bank";
    // 300,000 stored bytes at 80k a volume plus the small files make exactly four volumes, as the
    // two checks below require.
    writeBytes (bank / "big.bin", pseudoRandomBytes (300 * 1000, 2));
    writeBytes (bank / "file.html", "<html>");
    writeBytes (bank / "x", "top");
    (bank / "sub").createDirectory();
    ASSERT_TRUE (juce::File::createSymbolicLink (bank / "testlink", "file.html", false));
    ASSERT_TRUE (juce::File::createSymbolicLink (bank / "sub" / "l", "../x", false));
    const auto archive = scratch / "links.rar";
    // The files are named one by one, testlink last, so it ends up in the last volume.
    ASSERT_TRUE (varno::testing::runRar ({ "a", "-idq", "-ep1", "-ol", "-m0", "-v80k", archive.getFullPathName(),
                                           (bank / "big.bin").getFullPathName(), (bank / "x").getFullPathName(),
                                           (bank / "sub").getFullPathName(), (bank / "file.html").getFullPathName(),
                                           (bank / "testlink").getFullPathName() }));
    ASSERT_TRUE ((scratch / "links.part4.rar").existsAsFile());
    ASSERT_FALSE ((scratch / "links.part5.rar").existsAsFile());

    extract (scratch / "links.part1.rar");
    EXPECT_EQ (readBytes (output / "big.bin"), readBytes (bank / "big.bin"));
    EXPECT_TRUE ((output / "testlink").isSymbolicLink());
    // The link comes out as a link with its relative target unchanged, and reading through it
    // gives the target's content.
    EXPECT_EQ ((output / "testlink").getNativeLinkedTarget(), "file.html");
    EXPECT_EQ (readBytes (output / "testlink"), "<html>");
    EXPECT_EQ ((output / "sub" / "l").getNativeLinkedTarget(), "../x");
    EXPECT_EQ (readBytes (output / "sub" / "l"), "top");
}

TEST_F (RarExtractionTest, AStopDuringALargeEntryEndsWithoutAnError)
{
    // Every 4096th byte is set from its block number, wrapping every 256 blocks, so the 32 MiB are
    // not all zero.
    std::string large (32 * 1024 * 1024, '\0');
    for (size_t i = 0; i < large.size(); i += 4096)
        large[i] = static_cast<char> (i / 4096);
    writeBytes (scratch / "large" / "large.bin", large);
    const auto archive = makeArchive ("large.rar", { "-m0" }, scratch / "large");

    // The stopper gives up when the extraction ended without any progress (it failed at once).
    std::atomic<bool> ended{ false };
    // The stopper waits for the first progress and then sets stop; the ended flag lets it finish
    // if extraction returns before any progress, so get() below cannot wait forever.
    auto stopper = std::async (std::launch::async,
                               [&]
                               {
                                   while (job.progress.load() == 0.0 && ! ended)
                                       std::this_thread::yield();
                                   job.stop = true;
                               });
    EXPECT_NO_THROW (extract (archive));
    ended = true;
    stopper.get();

    EXPECT_TRUE (job.stop.load());
    // Stopped before the end, the partly written file stays on disk shorter than the original.
    EXPECT_LT (job.progress.load(), 1.0);
    EXPECT_LT ((output / "large.bin").getSize(), static_cast<juce::int64> (large.size()));
}

TEST (RarErrorNames, CoverTheLibrarysErrorCodes)
{
    // Codes 12 to 24 have names; 0, 10, 11 and 25 give an empty string.
    const std::pair<int, const char*> names[] = {
        { 0, "" },
        { 10, "" }, // end of archive
        { 11, "" }, // out of memory
        { 12, "ERAR_BAD_DATA" },
        { 13, "ERAR_BAD_ARCHIVE" },
        { 14, "ERAR_UNKNOWN_FORMAT" },
        { 15, "ERAR_EOPEN" },
        { 16, "ERAR_ECREATE" },
        { 17, "ERAR_ECLOSE" },
        { 18, "ERAR_EREAD" },
        { 19, "ERAR_EWRITE" },
        { 20, "ERAR_SMALL_BUF" },
        { 21, "ERAR_UNKNOWN" },
        { 22, "ERAR_MISSING_PASSWORD" },
        { 23, "ERAR_EREFERENCE" },
        { 24, "ERAR_BAD_PASSWORD" },
        { 25, "" },
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ (rarErrorName (code), juce::String (name)) << code;
}

TEST (DescribeSize, WholeMegabytesBelowAGigabyteThenTenthsOfGigabytes)
{
    // Below 1 MiB the size is shown in whole KB and never as 0 KB for a positive size; MB are cut
    // down (524812288 bytes is 500.5 MiB, shown as "500 MB"), while GB are rounded to tenths
    // (5000000000 bytes is 4.66 GiB, shown as "4.7 GB").
    const std::pair<juce::int64, const char*> sizes[] = {
        { 0, "0 MB" },
        { 1, "1 KB" }, // some bytes never read as none
        { 455885, "445 KB" },
        { 1048575, "1023 KB" },
        { 1048576, "1 MB" },
        { -1, "0 MB" },
        { -2146435072, "-2047 MB" },
        { 524812288, "500 MB" },
        { 1073741823, "1023 MB" },
        { 1073741824, "1.0 GB" },
        { 1610612736, "1.5 GB" },
        { 5000000000, "4.7 GB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ (describeSize (bytes), juce::String (text)) << bytes;
}
