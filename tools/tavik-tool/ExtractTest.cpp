// RAR extraction as users run it: archives made with the rar archiver at test time, extracted by
// the `tavik-tool extract` program and by extractRar in this process.

#include "base/ChildPath.h"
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
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace
{
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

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
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np (&actions, workFolder.getFullPathName().toRawUTF8());

    Result result;
    pid_t pid = 0;
    if (posix_spawnp (&pid, arguments[0], &actions, nullptr, arguments.data(), variables.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        result.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    result.output = readBytes (outputFile);
    outputFile.deleteFile();
    return result;
}

const std::vector<std::string> localeVariables { "LANG", "LC_ALL", "LC_CTYPE" };

/** The environment with no locale set at all, or with only LANG=C.UTF-8. */
std::vector<std::string> localeEnvironment (bool utf8)
{
    auto environment = environmentWithout (localeVariables);
    if (utf8)
        environment.push_back ("LANG=C.UTF-8");
    return environment;
}

/** A program of the archiver's package, run in `folder` with names read as UTF-8; fails the test
    when it fails. */
void runArchiver (const std::string& program, const std::vector<std::string>& arguments, const juce::File& folder)
{
    std::vector<std::string> argv { program };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    const auto result = run (argv, folder, localeEnvironment (true));
    ASSERT_EQ (result.status, 0) << program << " (installed by ./tavik setup): " << result.output;
}

void rar (const std::vector<std::string>& arguments, const juce::File& folder)
{
    runArchiver ("rar", arguments, folder);
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

/** The two ways an archive is extracted: the command-line tool and the service in this process. */
struct Extractor
{
    const char* name;
    std::function<std::string (const juce::File& archive, const juce::File& folder)> extract; // the error, or empty
};

std::vector<Extractor> extractors (std::vector<std::string> environment = environmentWithout ({}))
{
    return {
        { "tavik-tool extract",
          [environment] (const juce::File& archive, const juce::File& folder)
          {
              const auto result = run ({ TAVIK_TOOL_PROGRAM, "extract", archive.getFullPathName().toStdString(),
                                         folder.getFullPathName().toStdString() },
                                       archive.getParentDirectory(), environment);
              return result.status == 0 ? std::string() : result.output;
          } },
        { "extractRar",
          [] (const juce::File& archive, const juce::File& folder)
          {
              std::atomic<bool> stop { false };
              std::atomic<double> progress { 0.0 }, speed { 0.0 };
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

class ExtractTest : public ::testing::Test
{
protected:
    void SetUp() override { previousMask = umask (022); }
    void TearDown() override { umask (previousMask); }

    ScratchFolder scratch { "extract" };
    mode_t previousMask = 0;
};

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
            EXPECT_EQ (modeOf (file) & (S_IWGRP | S_IWOTH), 0u);
            EXPECT_NE (modeOf (file) & S_IWUSR, 0u);
        }
    }
}
} // namespace
