/*
 * Windows tests of `Registry` against the system registry, cross-checked by running reg.exe. Each
 * test uses a randomly named key below HKEY_CURRENT_USER\Software and HKEY_LOCAL_MACHINE\SOFTWARE,
 * and TearDown deletes it in every view. The tests cover round trips of text and bytes, values
 * reg.exe writes, the separate 32- and 64-bit views, subkey order and subtree deletion, and paths
 * that do not parse.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

namespace varno::platform
{
namespace
{
/** Runs the system's reg.exe and returns what it printed; empty when it failed. */
juce::String regExe (const juce::StringArray& arguments)
{
    // reg.exe is started by its full path in the system folder. Output is kept only on exit code
    // 0, so an empty result marks a failure.
    juce::ChildProcess process;
    juce::StringArray line{
        juce::File::getSpecialLocation (juce::File::windowsSystemDirectory).getChildFile ("reg.exe").getFullPathName()
    };
    line.addArray (arguments);
    if (! process.start (line))
        return {};
    const auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? output : juce::String();
}

juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        // Each int keeps its low byte only.
        const auto b = (uint8_t) v;
        block.append (&b, 1);
    }
    return block;
}

/** A key of the test's own below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, removed afterwards. */
class RegistryTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Deleted in both machine views because the view test writes each; results are ignored, as
        // a key may not exist.
        Registry::deleteKey (userKey);
        Registry::deleteKey (machineKey, RegistryView::view32);
        Registry::deleteKey (machineKey, RegistryView::view64);
    }

    // A random hex suffix keeps runs apart from each other and from existing keys.
    const juce::String name = "VarnoTavikTest" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    const juce::String userKey = "HKEY_CURRENT_USER\\Software\\" + name;
    const juce::String machineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name;
};
} // namespace

TEST_F (RegistryTest, TextAndBytesRoundTripAndTheSystemsToolReadsThem)
{
    const auto text = juce::String::fromUTF8 (u8"D:\\Sound Banks\\\u8868\u3060\u3088;E:\\\u00e9t\u00e9");
    const auto bytes = bytesOf ({ 0, 1, 0xfe, 0xff, 0 });
    // The "Folders" key does not exist yet; writing the value creates it.
    ASSERT_TRUE (Registry::setValue (userKey + "\\Folders\\SoundBanksFolders", text));
    ASSERT_TRUE (Registry::setBinaryValue (userKey + "\\Folders\\Blob", bytes));
    // The trailing backslash names the key's default value.
    ASSERT_TRUE (Registry::setValue (userKey + "\\Folders\\", "default value"));

    EXPECT_EQ (Registry::getValue (userKey + "\\Folders\\SoundBanksFolders"), text);
    EXPECT_EQ (Registry::getValue (userKey + "\\folders\\soundbanksfolders"), text); // names ignore case
    EXPECT_EQ (Registry::getValue (userKey + "\\Folders\\"), "default value");
    // A binary value read as text gives the default passed in.
    EXPECT_EQ (Registry::getValue (userKey + "\\Folders\\Blob", "<bytes>"), "<bytes>");

    juce::MemoryBlock raw;
    ASSERT_TRUE (Registry::getBinaryValue (userKey + "\\Folders\\Blob", raw));
    EXPECT_EQ (raw, bytes);
    ASSERT_TRUE (Registry::getBinaryValue (userKey + "\\Folders\\SoundBanksFolders", raw));
    EXPECT_EQ (raw, RegistryValue::fromText (text).rawBytes()); // UTF-16 with its terminating zero
    EXPECT_FALSE (Registry::getBinaryValue (userKey + "\\Folders\\Missing", raw));
    // The failed read empties `raw`, which still held the text's bytes.
    EXPECT_EQ (raw.getSize(), 0u);

    const auto listing = regExe ({ "query", userKey + "\\Folders" });
    EXPECT_TRUE (listing.contains ("SoundBanksFolders")) << listing;
    EXPECT_TRUE (listing.contains ("REG_SZ")) << listing;
    EXPECT_TRUE (listing.contains ("REG_BINARY")) << listing;
    // reg.exe prints REG_BINARY data as hex digits, so bytes 0, 1, 0xfe, 0xff, 0 appear as this
    // run.
    EXPECT_TRUE (listing.contains ("0001FEFF00")) << listing;
}

TEST_F (RegistryTest, ValuesOfEveryTypeTheSystemsToolWritesAreRead)
{
    const auto key = userKey + "\\Types";
    const struct
    {
        const char* value;
        const char* type;
        const char* data;
        // Only the string types are read as text; the others are read as binary.
        std::optional<juce::String> text; // nothing: read as bytes only
        juce::MemoryBlock raw;
    } cases[] = {
        { "Sz", "REG_SZ", "C:\\Banks", juce::String ("C:\\Banks"), RegistryValue::fromText ("C:\\Banks").rawBytes() },
        { "Expand", "REG_EXPAND_SZ", "%APPDATA%\\x", juce::String ("%APPDATA%\\x"),
          RegistryValue::fromText ("%APPDATA%\\x").rawBytes() },
        { "Dword", "REG_DWORD", "42", std::nullopt, bytesOf ({ 42, 0, 0, 0 }) },
        { "Binary", "REG_BINARY", "00ff10", std::nullopt, bytesOf ({ 0, 0xff, 0x10 }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // /f makes reg.exe overwrite without asking; non-empty output means it exited with 0.
        ASSERT_TRUE (regExe ({ "add", key, "/v", c.value, "/t", c.type, "/d", c.data, "/f" }).isNotEmpty());
        const auto value = Registry::getTypedValue (key + "\\" + c.value);
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ (value->type, c.text ? RegistryValue::Type::text : RegistryValue::Type::binary);
        if (c.text)
        {
            EXPECT_EQ (value->text, *c.text);
        }
        EXPECT_EQ (value->rawBytes(), c.raw);
    }
}

TEST_F (RegistryTest, TheTwoViewsAreSeparateAsTheSystemKeepsThem)
{
    ASSERT_TRUE (Registry::setValue (machineKey + "\\Entry\\Publisher", "Varno", RegistryView::view32));
    EXPECT_EQ (Registry::getValue (machineKey + "\\Entry\\Publisher", "<none>", RegistryView::view32), "Varno");
    EXPECT_FALSE (Registry::keyExists (machineKey, RegistryView::view64));
    // The default view is the 64-bit one, so it does not see the 32-bit write either.
    EXPECT_FALSE (Registry::keyExists (machineKey)); // the default view of a 64-bit program is the 64-bit one

    // The 64-bit view sees the 32-bit one's software keys below WOW6432Node, as does reg.exe.
    const auto redirected = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\" + name + "\\Entry\\Publisher";
    // In the 64-bit view, the 32-bit write appears below WOW6432Node.
    EXPECT_EQ (Registry::getValue (redirected, "<none>", RegistryView::view64), "Varno");
    EXPECT_TRUE (regExe ({ "query", machineKey + "\\Entry", "/v", "Publisher", "/reg:32" }).contains ("Varno"));
    // A failed reg.exe query gives empty output; here the key is missing in the 64-bit view.
    EXPECT_TRUE (regExe ({ "query", machineKey + "\\Entry", "/reg:64" }).isEmpty());

    ASSERT_TRUE (Registry::setValue (machineKey + "\\Entry\\Publisher", "Other", RegistryView::view64));
    EXPECT_TRUE (Registry::deleteKey (machineKey, RegistryView::view32));
    EXPECT_FALSE (Registry::keyExists (machineKey, RegistryView::view32));
    // Deleting the 32-bit key leaves the 64-bit key and its value in place.
    EXPECT_EQ (Registry::getValue (machineKey + "\\Entry\\Publisher", "<none>", RegistryView::view64), "Other");
}

TEST_F (RegistryTest, SubkeysAreListedInNameOrderAndDeletedWithTheirSubtree)
{
    for (const auto* sub : { "beta", "Alpha", "gamma\\deep\\deeper", "ALPHA2" })
        ASSERT_TRUE (Registry::setValue (userKey + "\\" + sub + "\\v", "1"));

    const auto subkeys = Registry::listSubkeys (userKey);
    ASSERT_TRUE (subkeys.has_value());
    // The order ignores case, so Alpha, ALPHA2, beta, gamma; only direct subkeys are listed, so
    // "deep" is absent.
    EXPECT_EQ (subkeys->joinIntoString (","), "Alpha,ALPHA2,beta,gamma");
    EXPECT_FALSE (Registry::listSubkeys (userKey + "\\missing").has_value());

    // The trailing backslash is allowed, and deep and deeper go with gamma.
    EXPECT_TRUE (Registry::deleteKey (userKey + "\\gamma\\"));
    EXPECT_FALSE (Registry::keyExists (userKey + "\\gamma\\deep"));
    // Already deleted, so false.
    EXPECT_FALSE (Registry::deleteKey (userKey + "\\gamma"));
    EXPECT_TRUE (Registry::deleteValue (userKey + "\\beta\\v"));
    EXPECT_FALSE (Registry::deleteValue (userKey + "\\beta\\v"));
    // The key remains after its last value is deleted.
    EXPECT_TRUE (Registry::keyExists (userKey + "\\beta"));

    EXPECT_TRUE (Registry::keyExists ("HKEY_CURRENT_USER"));
    // A hive cannot be deleted, and no value is written directly on it.
    EXPECT_FALSE (Registry::deleteKey ("HKEY_CURRENT_USER\\"));
    EXPECT_FALSE (Registry::setValue ("HKEY_CURRENT_USER\\Value", "hive values are not written"));
}

TEST_F (RegistryTest, PathsThatDoNotParseGiveTheDefault)
{
    // The empty path and "Value" have no backslash, HKEY_NOWHERE is no hive, and the doubled
    // backslash makes an empty key name.
    for (const auto* path : { "", "Value", "HKEY_NOWHERE\\Software\\Value", "HKCU\\\\Software\\Value" })
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (Registry::getValue (path, "<default>"), "<default>");
        EXPECT_FALSE (Registry::setValue (path, "x"));
        EXPECT_FALSE (Registry::valueExists (path));
    }
}
} // namespace varno::platform
