/*
 * Tests the stream buffer on its own, then setUpLogging against the real log folder; each fixture
 * test starts from an emptied folder and restores std::cerr's buffer afterwards.
 */
#include "app/Logging.h"
#include "testing/TestSupport.h"

#include <spdlog/spdlog.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

namespace varno
{
TEST (OutputDebugStringBuf, EachOutputOperationBecomesOneChunkOfAtMost256Bytes)
{
    std::vector<std::string> chunks;
    OutputDebugStringBuf buffer ([&] (const std::string& text) { chunks.push_back (text); });
    std::ostream stream (&buffer);
    // unitbuf makes the stream flush after every output operation, so each one reaches the
    // callback as its own chunk.
    stream.setf (std::ios::unitbuf);

    stream << "abc";
    stream << "\n";
    EXPECT_EQ (chunks, (std::vector<std::string>{ "abc", "\n" }));

    chunks.clear();
    // 600 bytes: two full 256-byte buffers go through overflow, the remaining 88 through the
    // flush.
    stream << std::string (600, 'x');
    ASSERT_EQ (chunks.size(), 3u);
    EXPECT_EQ (chunks[0].size(), 256u);
    EXPECT_EQ (chunks[1].size(), 256u);
    EXPECT_EQ (chunks[2].size(), 88u);

    // A flush with nothing pending still hands over (empty) text; a unit-buffered stream's flush
    // synchronises more than once.
    chunks.clear();
    stream.flush();
    ASSERT_FALSE (chunks.empty());
    for (const auto& chunk : chunks)
        EXPECT_EQ (chunk, "");
}

TEST (OutputDebugStringBuf, FailingOrMissingCallbackFailsTheStream)
{
    OutputDebugStringBuf noCallback;
    std::ostream a (&noCallback);
    a << "x" << std::flush;
    EXPECT_TRUE (a.bad());

    OutputDebugStringBuf throwing ([] (const std::string&) { throw std::runtime_error ("no"); });
    std::ostream b (&throwing);
    b << "x" << std::flush;
    EXPECT_TRUE (b.bad());
}

struct LoggingFixture : ::testing::Test
{
    juce::File log = logFile();
    // The backup the rotating sink makes next to the log.
    juce::File backup = log.getSiblingFile ("Varno Tavik.1.log");
    std::streambuf* savedCerr = std::cerr.rdbuf();

    void SetUp() override
    {
        // Deleting the whole folder leaves no earlier log or backup behind.
        log.getParentDirectory().deleteRecursively();
        log.getParentDirectory().createDirectory();
    }

    void TearDown() override
    {
        shutDownLogging();
        std::cerr.rdbuf (savedCerr);
    }
};

TEST_F (LoggingFixture, StartingRotatesANonEmptyLogAndWritesTheDefaultPattern)
{
    testing::writeBytes (log, "previous run\n");
    testing::writeBytes (backup, "older run\n");

    ASSERT_TRUE (setUpLogging());
    spdlog::info ("hello {}", 42);
    // Below the sink's info level, so it must not appear: the file holds only two lines.
    spdlog::debug ("dropped");
    std::cerr << "abc";
    shutDownLogging();

    EXPECT_EQ (backup.loadFileAsString(), "previous run\n");
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2) << log.loadFileAsString();
    const std::regex infoLine (R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[3\.0\.15\] \[info\] hello 42)");
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), infoLine)) << lines[0];
    // Text written to std::cerr arrives as an error line through the redirected buffer.
    EXPECT_TRUE (lines[1].endsWith ("[3.0.15] [error] REDIRECTED STDERR: abc")) << lines[1];
}

TEST_F (LoggingFixture, AnEmptyLogIsNotRotated)
{
    testing::writeBytes (log, "");
    ASSERT_TRUE (setUpLogging());
    shutDownLogging();
    EXPECT_FALSE (backup.exists());
}

TEST_F (LoggingFixture, AnUnopenableLogFileStillGivesALogger)
{
    log.createDirectory(); // a folder where the file should be: opening fails even for root
    EXPECT_FALSE (setUpLogging());
    // A default logger exists even after the failure, so later logging calls have somewhere to go.
    ASSERT_NE (spdlog::default_logger_raw(), nullptr);
    spdlog::info ("still logging");
    std::cerr << "after failure" << std::flush;
}

TEST_F (LoggingFixture, ALongRunRotatesAndKeepsAtMostTwoFiles)
{
    ASSERT_TRUE (setUpLogging());
    const std::string line (1000, 'y');
    // About 6 MB of text against a 5 MiB limit forces at least one rotation; with one backup only
    // two files may remain.
    for (int i = 0; i < 6000; ++i)
        spdlog::info (line);
    shutDownLogging();
    EXPECT_TRUE (backup.existsAsFile());
    EXPECT_LE (log.getSize(), 5 * 1024 * 1024);
    EXPECT_EQ (log.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 2);
}
} // namespace varno
