#include "installed/FolderWalk.h"
#include "installed/SoundBankFolders.h"
#include "installed/test/FoundFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace varno::installed
{
namespace
{
/** The path with the prefix that lifts the classic length limit, as the test makes its tree. */
std::wstring unlimited (const juce::String& path)
{
    return L"\\\\?\\" + std::wstring (juce::String (path).toWideCharPointer());
}

/** Removes, when the test ends, the files and folders made below the scratch folder with long
    paths (the toolkit cannot remove what it cannot name), deepest first. */
struct LongPaths
{
    ~LongPaths()
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            DeleteFileW (it->c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            RemoveDirectoryW (it->c_str());
    }

    std::vector<std::wstring> folders, files;
};
} // namespace

// Folders nested beyond the classic 260-character limit are searched, and their containers looked
// at, through the long-path form of their paths.
TEST (FolderWalk, SearchReachesPathsBeyondTheClassicLimit)
{
    testing::ScratchFolder scratch ("walk");
    const auto root = scratch.get();
    auto folder = root.getFullPathName();
    juce::String relative;
    LongPaths made;
    for (auto part : { 'a', 'b', 'c' })
    {
        const auto name = juce::String::repeatedString (juce::String::charToString (part), 100);
        folder << "\\" << name;
        relative << name << "/";
        ASSERT_TRUE (CreateDirectoryW (unlimited (folder).c_str(), nullptr)) << GetLastError();
        made.folders.push_back (unlimited (folder));
    }
    const auto container = folder + "\\deep.zyb";
    ASSERT_GT (container.length(), MAX_PATH);
    const HANDLE file = CreateFileW (unlimited (container).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (file, INVALID_HANDLE_VALUE) << GetLastError();
    made.files.push_back (unlimited (container));
    DWORD written = 0;
    ASSERT_TRUE (WriteFile (file, "ZYB2", 4, &written, nullptr));
    CloseHandle (file);

    EXPECT_EQ (relativeNames (findSoundBankFiles ({ { root, true } }), root), relative + "deep.zyb");
    EXPECT_EQ (relativeNames (findSoundBankFiles ({ { juce::File (folder), false } }), root), relative + "deep.zyb");

    walk::FileFacts facts;
    ASSERT_TRUE (walk::readFileFacts (container.toRawUTF8(), facts));
    EXPECT_EQ (facts.size, 4);
    EXPECT_NE (facts.modified, 0);
    EXPECT_EQ (walk::typeOf (folder.toStdString()), walk::EntryType::folder);
    EXPECT_EQ (walk::typeOf ((folder + "\\missing.zyb").toStdString()), walk::EntryType::other);
}
} // namespace varno::installed
