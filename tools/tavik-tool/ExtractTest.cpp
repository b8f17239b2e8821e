// RAR extraction as users run it: archives made with the rar archiver at test time, extracted by
// the `tavik-tool extract` program and by extractRar in this process.

#include "base/ChildPath.h"
#include "base/Utf8Locale.h"
#include "testing/TestSupport.h"
#include "transfer/RarExtraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The process's own environment array, which environmentWithout walks entry by entry.
extern char** environ;

namespace
{
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

// status stays -1 when the program could not be started, and is 128 plus the signal number when a
// signal ended it.
struct Result
{
    int status = -1;
    std::string output; // standard output and error together
};

/** This process's environment, without the variables named in `removed`. */
std::vector<std::string> environmentWithout (const std::vector<std::string>& removed)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        // The name is the text before the first '='. An entry with no '=' makes find return npos,
        // so the whole entry is taken as the name.
        const auto name = variable.substr (0, variable.find ('='));
        if (std::find (removed.begin(), removed.end(), name) == removed.end())
            variables.push_back (variable);
    }
    return variables;
}

/** Runs a program in `workFolder` with the given environment and waits for it. */
Result run (std::vector<std::string> argv, const juce::File& workFolder, std::vector<std::string> environment)
{
    const auto outputFile = workFolder.getChildFile ("program.output");
    std::vector<char*> arguments;
    for (auto& argument : argv)
        arguments.push_back (argument.data());
    arguments.push_back (nullptr);
    std::vector<char*> variables;
    for (auto& variable : environment)
        variables.push_back (variable.data());
    variables.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input comes from /dev/null, so a program that asks a question reads end of file
    // instead of waiting.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Error output is joined to the file already opened on descriptor 1, so it must come after
    // that open; Result.output then holds both streams in the order written.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np (&actions, workFolder.getFullPathName().toRawUTF8());

    Result result;
    pid_t pid = 0;
    if (posix_spawnp (&pid, arguments[0], &actions, nullptr, arguments.data(), variables.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // Example: a normal exit with 3 gives 3, and a child killed by signal 9 gives 137.
        result.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    // The output file is removed after reading so it does not stay among the work folder's
    // contents.
    result.output = readBytes (outputFile);
    outputFile.deleteFile();
    return result;
}

// The three variables that decide the locale: removed from every test environment and saved and
// restored by ProcessLocale.
const std::vector<std::string> localeVariables{ "LANG", "LC_ALL", "LC_CTYPE" };

/** The environment with no locale set at all, or with only LANG=C.UTF-8. */
std::vector<std::string> localeEnvironment (bool utf8)
{
    // Starting with all three removed means the UTF-8 case differs from the other only by LANG,
    // and no inherited LC_ALL can override it.
    auto environment = environmentWithout (localeVariables);
    if (utf8)
        environment.push_back ("LANG=C.UTF-8");
    return environment;
}

/** A program of the archiver's package, run in `folder` with names read as UTF-8; fails the test
    when it fails. */
void runArchiver (const std::string& program, const std::vector<std::string>& arguments, const juce::File& folder)
{
    std::vector<std::string> argv{ program };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    const auto result = run (argv, folder, localeEnvironment (true));
    // ASSERT_EQ inside a void helper returns only from this helper, so the test goes on after a
    // failure here but is marked failed.
    ASSERT_EQ (result.status, 0) << program << " (installed by ./tavik setup): " << result.output;
}

void rar (const std::vector<std::string>& arguments, const juce::File& folder)
{
    runArchiver ("rar", arguments, folder);
}

/** Everything under `folder` as bytes: each path (as the file system holds it) with its kind and
    its content or link target. Links are not followed. */
std::map<std::string, std::string> tree (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    const fs::path root (folder.getFullPathName().toStdString());
    // Each key is the path relative to `folder` in the file system's own bytes, so names are
    // compared byte for byte.
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        const auto relative = entry.path().lexically_relative (root).native();
        // is_symlink is tested first because is_directory follows links, so a link to a folder
        // would otherwise be recorded as a folder.
        if (entry.is_symlink())
            entries[relative] = "link to " + fs::read_symlink (entry.path()).native();
        else if (entry.is_directory())
            entries[relative] = "folder";
        else
            entries[relative] = "file: " + readBytes (juce::File (entry.path().native()));
    }
    return entries;
}

mode_t modeOf (const juce::File& file)
{
    struct stat info
    {};
    lstat (file.getFullPathName().toRawUTF8(), &info);
    // lstat reads the link itself, not its target; the mask keeps the permission bits with setuid,
    // setgid and sticky. If lstat fails, the zeroed struct gives 0.
    return info.st_mode & 07777;
}

/** The two ways an archive is extracted: the command-line tool and the service in this process. */
struct Extractor
{
    const char* name;
    // Both extractors return the same kind of result, so each test loops over them and applies the
    // same checks.
    std::function<std::string (const juce::File& archive, const juce::File& folder)> extract; // the error, or empty
};

/** Sets this process's environment to `environment`'s locale variables and sets the character
    locale from them as a program does at start; restores both when it goes. */
class ProcessLocale
{
public:
    explicit ProcessLocale (const std::vector<std::string>& environment)
    {
        // Every locale variable is saved if set and then unset, so only those named in
        // `environment` are set while this object lives.
        for (const auto& name : localeVariables)
        {
            if (const char* value = std::getenv (name.c_str()))
                saved[name] = value;
            unsetenv (name.c_str());
        }
        for (const auto& variable : environment)
        {
            const auto name = variable.substr (0, variable.find ('='));
            if (std::find (localeVariables.begin(), localeVariables.end(), name) != localeVariables.end())
                setenv (name.c_str(), variable.substr (name.size() + 1).c_str(), 1);
        }
        varno::useUtf8CharacterLocale();
    }

    ~ProcessLocale()
    {
        // Unsetting all three before restoring removes any variable the constructor set that was
        // not set before.
        for (const auto& name : localeVariables)
            unsetenv (name.c_str());
        for (const auto& [name, value] : saved)
            setenv (name.c_str(), value.c_str(), 1);
        varno::useUtf8CharacterLocale();
    }

private:
    std::map<std::string, std::string> saved;
};

// The default is this process's full environment. Tests pass localeEnvironment to control the
// locale seen both by the child program and, through ProcessLocale, by extractRar.
std::vector<Extractor> extractors (std::vector<std::string> environment = environmentWithout ({}))
{
    return {
        { "tavik-tool extract",
          [environment] (const juce::File& archive, const juce::File& folder)
          {
              // The tool runs in the archive's folder with the captured environment; a failing
              // exit turns its combined output into the error text.
              const auto result = run ({ TAVIK_TOOL_PROGRAM, "extract", archive.getFullPathName().toStdString(),
                                         folder.getFullPathName().toStdString() },
                                       archive.getParentDirectory(), environment);
              return result.status == 0 ? std::string() : result.output;
          } },
        { "extractRar",
          [environment] (const juce::File& archive, const juce::File& folder)
          {
              // The locale is switched before extraction and restored when the lambda returns,
              // including on the exception path.
              ProcessLocale locale (environment);
              // stop is never set and the progress and speed values are not read; extractRar only
              // needs somewhere to write them.
              std::atomic<bool> stop{ false };
              std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
              try
              {
                  varno::transfer::extractRar (archive, folder, stop, progress, speed);
              }
              catch (const std::exception& error)
              {
                  return std::string (error.what());
              }
              return std::string();
          } },
    };
}

// This is bitwise CRC-32 with the reflected polynomial. `0u - (crc & 1u)` is all ones when the low
// bit is set, so the polynomial is applied only then. Empty input gives ~0xFFFFFFFF, which is 0.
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

// Lowest byte first, e.g. littleEndian (0x0102, 2) gives "\x02\x01". Bytes beyond `bytes` are
// dropped.
std::string littleEndian (std::uint64_t value, int bytes)
{
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text += static_cast<char> ((value >> (8 * i)) & 0xFF);
    return text;
}

struct OldStyleEntry
{
    std::string name;
    // For a regular file this is its content. It is stored uncompressed after the header, so
    // packed and unpacked sizes are both data.size().
    std::string data; // a link's target
    // Unix st_mode, file type included, e.g. 0100644 for a regular file or 0120777 for a link.
    std::uint32_t mode;
};

/** An archive in the format of archivers 2.x and 3.x, as made on Unix: stored (uncompressed)
    entries, each header's checksum the low half of the CRC-32 of the header after the checksum. */
std::string oldStyleArchive (const std::vector<OldStyleEntry>& entries)
{
    // The checksum is taken over the header without its own two bytes and placed in front of it.
    const auto block = [] (const std::string& header) { return littleEndian (crc32 (header) & 0xFFFF, 2) + header; };
    // In DOS time the years since 1980 start at bit 25, the month at bit 21 and the day at bit 16,
    // giving 40, 1, 1.
    const std::uint32_t time2020 = (40u << 25) | (1u << 21) | (1u << 16); // 2020-01-01 00:00 as a DOS time
    // The length 7 is given explicitly because the signature ends in a zero byte, which a C-string
    // constructor would stop before.
    std::string archive ("Rar!\x1a\x07\x00", 7);
    // The size field counts the whole header, checksum included: 2 + 1 + 2 + 2 + 6 = 13.
    archive += block (littleEndian (0x73, 1) + littleEndian (0, 2) + littleEndian (13, 2) + littleEndian (0, 6));
    for (const auto& entry : entries)
        archive += block (littleEndian (0x74, 1) + littleEndian (0x8000, 2) + littleEndian (32 + entry.name.size(), 2)
                          + littleEndian (entry.data.size(), 4) + littleEndian (entry.data.size(), 4)
                          + littleEndian (3, 1) // made on Unix
                          + littleEndian (crc32 (entry.data), 4) + littleEndian (time2020, 4) + littleEndian (29, 1)
                          + littleEndian (0x30, 1) // format 2.9, stored
                          + littleEndian (entry.name.size(), 2) + littleEndian (entry.mode, 4) + entry.name)
                   + entry.data;
    // The closing header is 2 + 1 + 2 + 2 = 7 bytes.
    return archive + block (littleEndian (0x7b, 1) + littleEndian (0x4000, 2) + littleEndian (7, 2));
}

class ExtractTest : public ::testing::Test
{
protected:
    // A fixed umask of 022 makes the modes of created files independent of the shell running the
    // tests; TearDown restores the caller's mask.
    void SetUp() override { previousMask = umask (022); }
    void TearDown() override { umask (previousMask); }

    ScratchFolder scratch{ "extract" };
    mode_t previousMask = 0;
};

// A folder named "~" must be extracted as a literal folder under the destination. The real home
// folder's mode and its .bashrc must be left exactly as set here.
TEST_F (ExtractTest, FolderNamedTildeStaysInsideAndNothingBecomesWritableByOthers)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto bashrc = home.getChildFile (".bashrc");
    writeBytes (bashrc, "the user's own settings");
    chmod (bashrc.getFullPathName().toRawUTF8(), 0644);
    chmod (home.getFullPathName().toRawUTF8(), 0700);

    // A folder "~" holding a read-only file, a file stored as writable by all and a folder.
    const auto source = *varno::childPath (scratch.get(), "source/~");
    writeBytes (source.getChildFile (".bashrc"), "from the archive");
    writeBytes (source.getChildFile ("open.txt"), "open");
    source.getChildFile ("sub").createDirectory();
    chmod (source.getChildFile (".bashrc").getFullPathName().toRawUTF8(), 0444);
    chmod (source.getChildFile ("open.txt").getFullPathName().toRawUTF8(), 0666);
    chmod (source.getChildFile ("sub").getFullPathName().toRawUTF8(), 0777);
    const auto archive = scratch.get().getChildFile ("tilde.rar");
    // The archiver runs in the folder above "~" and is given "~" as the name, so every entry in
    // the archive starts with "~".
    rar ({ "a", "-idq", "-r", archive.getFullPathName().toStdString(), "~" }, source.getParentDirectory());

    for (const auto& extractor : extractors())
    {
        SCOPED_TRACE (extractor.name);
        const auto destination = scratch.get().getChildFile (juce::String ("out-") + extractor.name);
        EXPECT_EQ (extractor.extract (archive, destination), "");

        EXPECT_EQ (modeOf (home), 0700u);
        EXPECT_EQ (modeOf (bashrc), 0644u);
        EXPECT_EQ (readBytes (bashrc), "the user's own settings");

        const auto extracted = *varno::childPath (destination, "~");
        EXPECT_EQ (readBytes (extracted.getChildFile (".bashrc")), "from the archive");
        for (const auto& file : { extracted, extracted.getChildFile (".bashrc"), extracted.getChildFile ("open.txt"),
                                  extracted.getChildFile ("sub") })
        {
            SCOPED_TRACE (file.getFullPathName());
            EXPECT_TRUE (file.exists());
            // Each extracted item, the folder itself included, must have no write bit for group or
            // others, even where it was stored as 0666 or 0777.
            EXPECT_EQ (modeOf (file) & (S_IWGRP | S_IWOTH), 0u);
            // The owner must be able to write each item, even .bashrc, which was stored as 0444.
            EXPECT_NE (modeOf (file) & S_IWUSR, 0u);
        }
    }
}

TEST_F (ExtractTest, ArchivesExtractAsTheArchiverReadsThemInAnyLocale)
{
    struct Case
    {
        const char* name;
        std::function<juce::File (const juce::File& work)> makeArchive; // in `work`
        // When set, the extraction must fail with an error naming this entry and must not create a
        // link there.
        const char* refused;                                            // the entry refused as unsafe, if any
    };
    const auto source = [] (const juce::File& work) { return work.getChildFile ("source"); };
    const auto archiveOf = [] (const juce::File& work) { return work.getChildFile ("archive.rar"); };
    const auto archiveAll = [=] (const juce::File& work)
    {
        // The archiver runs inside source, so stored names are relative to it.
        rar ({ "a", "-idq", "-r", "-ol", archiveOf (work).getFullPathName().toStdString(), "*" }, source (work));
        return archiveOf (work);
    };
    const auto link = [] (const juce::File& at, const char* target)
    {
        at.getParentDirectory().createDirectory();
        // The target is stored verbatim and resolved from the link's folder, so "../outside.txt"
        // from source/out.txt points outside source.
        symlink (target, at.getFullPathName().toRawUTF8());
    };
    const auto oldStyle = [=] (const juce::File& work, const char* target)
    {
        writeBytes (archiveOf (work),
                    oldStyleArchive ({ { "a.txt", "hello", 0100644 }, { "link.txt", target, 0120777 } }));
        return archiveOf (work);
    };

    const std::vector<Case> cases = {
        { "names in several scripts",
          [=] (const juce::File& work)
          {
              for (const auto* name : { "abcテスト.txt", "表だよ/新しいフォルダ/新規テキスト ドキュメント.txt",
                                        "Ελληνικά/Привет мир.txt", "עברית وعربي.txt", "émigré 🎹.txt" })
                  writeBytes (*varno::childPath (source (work), juce::String::fromUTF8 (name)), name);
              return archiveAll (work);
          },
          nullptr },
        { "link inside",
          [=] (const juce::File& work)
          {
              writeBytes (source (work).getChildFile ("a.txt"), "hello");
              link (source (work).getChildFile ("sub/link.txt"), "other.txt");
              writeBytes (source (work).getChildFile ("sub/other.txt"), "other");
              return archiveAll (work);
          },
          nullptr },
        { "link outside",
          [=] (const juce::File& work)
          {
              writeBytes (source (work).getChildFile ("a.txt"), "hello");
              link (source (work).getChildFile ("out.txt"), "../outside.txt");
              return archiveAll (work);
          },
          "out.txt" },
        { "file with versions",
          [=] (const juce::File& work)
          {
              const auto file = source (work).getChildFile ("notes.txt");
              for (const auto* text : { "first", "second, longer", "current" })
              {
                  writeBytes (file, text);
                  // Each round rewrites notes.txt and adds it again, so the archive holds three
                  // versions and only "current" is expected on extraction.
                  rar ({ "a", "-idq", "-ver", archiveOf (work).getFullPathName().toStdString(), "notes.txt" },
                       source (work));
              }
              return archiveOf (work);
          },
          nullptr },
        { "old-style link inside", [=] (const juce::File& work) { return oldStyle (work, "a.txt"); }, nullptr },
        { "old-style link outside", [=] (const juce::File& work) { return oldStyle (work, "../a.txt"); }, "link.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own folder, e.g. "link inside" works in "link-inside".
        const auto work = scratch.get().getChildFile (juce::String (c.name).replace (" ", "-"));
        source (work).createDirectory();
        const auto archive = c.makeArchive (work);
        ASSERT_TRUE (archive.existsAsFile());

        const auto expected = work.getChildFile ("unrar");
        expected.createDirectory();
        // Only archives extracted without refusal have an unrar result to compare against; for
        // refused cases the expected folder stays empty.
        if (c.refused == nullptr)
        {
            runArchiver ("unrar",
                         { "x", "-idq", "-y", archive.getFullPathName().toStdString(),
                           expected.getFullPathName().toStdString() + "/" },
                         work);
            ASSERT_FALSE (tree (expected).empty());

            // The unpacked size counts what is extracted: the current version of each file.
            juce::int64 fileBytes = 0;
            bool hasLinks = false;
            for (const auto& [path, what] : tree (expected))
            {
                hasLinks = hasLinks || what.rfind ("link to ", 0) == 0;
                if (what.rfind ("file: ", 0) == 0)
                    fileBytes += static_cast<juce::int64> (what.size() - 6);
            }
            // The size check is skipped when links are present, since the byte count here covers
            // only regular files.
            if (! hasLinks)
            {
                EXPECT_EQ (varno::transfer::getRarUnpackedSize (archive), fileBytes);
            }
        }

        for (const bool utf8 : { true, false })
        {
            for (const auto& extractor : extractors (localeEnvironment (utf8)))
            {
                SCOPED_TRACE (std::string (extractor.name) + (utf8 ? " in LANG=C.UTF-8" : " with no locale set"));
                const auto destination = work.getChildFile ("ours");
                // One destination serves all four runs (two locales times two extractors), so each
                // run starts from a missing folder.
                destination.deleteRecursively();
                const auto error = extractor.extract (archive, destination);
                if (c.refused != nullptr)
                {
                    EXPECT_NE (error.find ("RAR: Unsafe entry name: " + std::string (c.refused)), std::string::npos)
                        << error;
                    EXPECT_FALSE (varno::childPath (destination, c.refused)->isSymbolicLink());
                }
                else
                {
                    EXPECT_EQ (error, "");
                    // Both the bytes of each name and each file's content or link target must
                    // match what unrar produced, in either locale.
                    EXPECT_EQ (tree (destination), tree (expected));
                }
            }
        }
    }
}
} // namespace
