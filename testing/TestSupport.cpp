/*
 * Helpers for tests that live in the private home the test main sets up. testHome reads HOME back,
 * ScratchFolder makes a folder under its tmp and removes it again, the byte helpers write and read
 * whole files, and runMessageLoopUntil pumps the JUCE message loop in 10 ms slices until a
 * condition holds.
 */
#include "testing/TestSupport.h"

#include <juce_events/juce_events.h>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace varno::testing
{
juce::File testHome()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

ScratchFolder::ScratchFolder (const juce::String& name)
    : folder (testHome().getChildFile ("tmp").getNonexistentChildFile (name, {}, false))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

#if ! JUCE_WINDOWS
int permissionsOf (const juce::File& file)
{
    struct stat info
    {};
    // lstat leaves a symbolic link unresolved, and the mask also keeps the setuid, setgid and
    // sticky bits; a failed call gives -1.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
#else
int permissionsOf (const juce::File&)
{
    return -1;
}
#endif

bool runMessageLoopUntil (std::function<bool()> done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Asked once more, so a condition that became true during the last slice still counts.
    return done();
}
} // namespace varno::testing
