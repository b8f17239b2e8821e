// The main of every test program in the Windows build: a private folder per process for HOME, TEMP
// and TMP, so that tests never write into the user's own folders, and JUCE initialised on this
// thread (the message thread of the tests). The registry is the real one: the tests keep to keys of
// their own and remove them, and `./tavik test-windows` runs them in a throw-away Wine prefix.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <utility>
#include <windows.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-test", {}, false);
    const auto tmp = home.getChildFile ("tmp");
    if (! tmp.createDirectory())
        std::abort();

    // TestSupport's testHome() reads HOME, as on Linux; TEMP and TMP are where the system's
    // temporary folder (GetTempPathW) points. Both the C library's copy of the environment and
    // the process's own (which child processes inherit) are set.
    for (const auto& [name, folder] : { std::pair (L"HOME", home), std::pair (L"TEMP", tmp), std::pair (L"TMP", tmp) })
    {
        _wputenv_s (name, folder.getFullPathName().toWideCharPointer());
        SetEnvironmentVariableW (name, folder.getFullPathName().toWideCharPointer());
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    if (std::getenv ("TAVIK_KEEP_TEST_HOME") == nullptr)
        home.deleteRecursively();
    return result;
}
