// The main of every test program: a private home folder per process, so that tests never read or
// write the user's own settings, logs or registry store, and JUCE initialised on this thread (the
// message thread of the tests). The programs that open windows also link platform/test/PreparedDisplay,
// which readies the test display before their first test.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string makeTestHome()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/tavik-test-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    return pattern;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = makeTestHome();
    const auto tmp = home + "/tmp";
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv ("TMPDIR", tmp.c_str(), 1);
    juce::File (tmp).createDirectory();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (std::getenv ("TAVIK_KEEP_TEST_HOME") == nullptr)
        juce::File (home).deleteRecursively();
    return result;
}
