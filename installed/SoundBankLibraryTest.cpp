/*
 * Tests the sound-bank library's scan and delete against real files in a scratch folder, with
 * folder lists written to the registry under two preference keys. Each test writes files whose
 * first bytes set their format and runs scanSoundBanks on products that name those files. It then
 * checks each product's installed flag, version and found paths, and the exact log lines.
 */
#include "installed/SoundBankLibrary.h"
#include "testing/LogCapture.h"
#include "platform/Registry.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed
{
using platform::Registry;

namespace
{
class SoundBankLibraryTest : public ::testing::Test
{
protected:
    // Runs after every test, passing or failing, so the folder lists that setFolders writes never
    // reach a later test.
    void TearDown() override
    {
        Registry::deleteKey (quenraPreferencesKey);
        Registry::deleteKey (kelvraPreferencesKey);
    }

    // Stores the folders as XML with one Folder element per folder, carrying path and recursive
    // attributes, in the value named by the key plus "SoundBanksFolders". A failed write records a
    // fatal failure and returns from the helper.
    static void setFolders (const char* key, const std::vector<SoundBankFolder>& folders)
    {
        juce::XmlElement root ("SoundBanksFolders");
        for (const auto& f : folders)
        {
            auto* e = root.createNewChildElement ("Folder");
            e->setAttribute ("path", f.folder.getFullPathName());
            e->setAttribute ("recursive", f.recursive ? "true" : "false");
        }
        ASSERT_TRUE (Registry::setValue (juce::String (key) + "SoundBanksFolders", root.toString()));
    }

    // Every product offers version 2.0.0, which is the "available" figure in the expected log
    // lines.
    static SoundBankProduct product (const juce::String& name, const juce::StringArray& files)
    {
        SoundBankProduct p;
        p.name = name;
        p.files = files;
        p.version = "2.0.0";
        return p;
    }

    juce::String path (const juce::String& relative) const { return (scratch / relative).getFullPathName(); }

    // Declared before install and library, which are built from it in declaration order.
    testing::ScratchFolder scratch{ "banks" };
    juce::File install = scratch / "install";
    SoundBankLibrary library{ install };
};
} // namespace

TEST_F (SoundBankLibraryTest, DecidesWhatIsInstalledAndLogsTheDetails)
{
    // Pads.zyb sits one level down and is reachable only through a recursive listing of quenra.
    testing::writeBytes (scratch / "quenra/Strings.zyb", "ZYB2 container");
    testing::writeBytes (scratch / "quenra/deep/Pads.zyb", "ZYB2 container");
    testing::writeBytes (install.getChildFile ("Brass.zyb"), "ZYB2 container");
    // Old.zyb starts with the older magic and Fake.zyb with neither. Both still count among the
    // four files in install, and each gets a warning.
    testing::writeBytes (install.getChildFile ("Old.zyb"), "VrnFS older format");
    testing::writeBytes (install.getChildFile ("Fake.zyb"), "PK\x03\x04 something else");
    testing::writeBytes (install.getChildFile ("Keys.ZYB"), "ZYB2 container");
    // The same folder is listed flat by one key and recursive by the other, and the expected log
    // shows it once, as recursive.
    setFolders (quenraPreferencesKey, { { scratch / "quenra", false } });
    setFolders (kelvraPreferencesKey, { { scratch / "quenra", true } });

    std::vector<SoundBankProduct> products{
        product ("Orchestra", { "Strings.zyb", "Brass.zyb", "Pads.zyb" }), // two folders, one found recursively
        product ("Vintage", { "Old.zyb" }),
        product ("Partial", { "Strings.zyb", "Missing.zyb", "Fake.zyb" }),
        product ("Keys", { "Keys.zyb" }), // the file's name differs in letter case
        product ("Empty", {}),
    };

    testing::LogCapture log;
    // True asks for the detailed log; the next test passes false.
    library.scanSoundBanks (products, true);

    EXPECT_TRUE (products[0].installed);
    // The files hold no manifest, and the expected installed version is 0.0.0.
    EXPECT_EQ (products[0].installedVersion, "0.0.0");
    // The paths follow the order of the product's file list, not the order of the folders
    // searched.
    EXPECT_EQ (products[0].paths,
               (juce::Array<juce::File>{ scratch / "quenra/Strings.zyb", install.getChildFile ("Brass.zyb"),
                                         scratch / "quenra/deep/Pads.zyb" }));
    // A file of the older format still makes its product installed.
    EXPECT_TRUE (products[1].installed);
    EXPECT_FALSE (products[2].installed);
    // Partial keeps only Strings.zyb; Fake.zyb is not a container and is reported as not found.
    EXPECT_EQ (products[2].paths.size(), 1);
    // Keys.ZYB differs from the requested name only in letter case, and the product is expected to
    // stay uninstalled.
    EXPECT_FALSE (products[3].installed);
    EXPECT_FALSE (products[4].installed);

    const std::vector<std::string> expected{
        "info --------ZYB Directories----------",
        "info Path: " + path ("quenra").toStdString() + " recursive: true",
        "info Path: " + install.getFullPathName().toStdString() + " recursive: false",
        "info --------Found ZYB----------",
        "info 2 ZYB in " + path ("quenra").toStdString(),
        "info 4 ZYB in " + path ("install").toStdString(),
        "warning " + path ("install/Old.zyb").toStdString() + " is an ZYB version 1",
        "warning " + path ("install/Fake.zyb").toStdString() + " is not an ZYB",
        "info --------Soundbanks----------",
        "info Soundbank: Orchestra installed: 0.0.0 available: 2.0.0",
        "info Soundbank: File found: " + path ("quenra/Strings.zyb").toStdString(),
        "info Soundbank: File found: " + path ("install/Brass.zyb").toStdString(),
        "info Soundbank: File found: " + path ("quenra/deep/Pads.zyb").toStdString(),
        "info Soundbank: Vintage installed: 0.0.0 available: 2.0.0",
        "info Soundbank: Files found in " + path ("install").toStdString(),
        "info Soundbank: Partial not installed / available: 2.0.0",
        "warning Soundbank: Partial install",
        "info Soundbank: File found: " + path ("quenra/Strings.zyb").toStdString(),
        "info Soundbank: File not found: Missing.zyb",
        "info Soundbank: File not found: Fake.zyb",
        "info Soundbank: Keys not installed / available: 2.0.0",
        "info Soundbank: No file found",
        "info Soundbank: Empty not installed / available: 2.0.0",
    };
    // Compares the whole log, so any extra, missing or reordered line fails.
    EXPECT_EQ (log.lines(), expected);
}

TEST_F (SoundBankLibraryTest, WithoutDetailsOnlyWarningsAreLogged)
{
    // The file holds exactly the older magic and nothing more, which is enough for the version-1
    // warning.
    testing::writeBytes (install.getChildFile ("Old.zyb"), "VrnFS");
    std::vector<SoundBankProduct> products{ product ("Vintage", { "Old.zyb", "Gone.zyb" }) };

    testing::LogCapture log;
    library.scanSoundBanks (products, false);
    // Gone.zyb is missing, so the product is not installed even though Old.zyb is present.
    EXPECT_FALSE (products[0].installed);
    EXPECT_EQ (log.lines(), (std::vector<std::string>{ "warning " + path ("install/Old.zyb").toStdString()
                                                       + " is an ZYB version 1" }));
}

TEST_F (SoundBankLibraryTest, TheFirstFileFoundOfANameCounts)
{
    // The install folder listed by the first product too is searched twice; the first product's own
    // folder comes first.
    testing::writeBytes (scratch / "first/Strings.zyb", "VrnFS");
    testing::writeBytes (install.getChildFile ("Strings.zyb"), "ZYB2");
    setFolders (quenraPreferencesKey, { { scratch / "first", false }, { install, false } });

    std::vector<SoundBankProduct> products{ product ("Orchestra", { "Strings.zyb" }) };
    library.scanSoundBanks (products, false);
    // The older-format copy in the first folder wins over the current-format copy in install, so
    // format does not decide which file counts.
    EXPECT_EQ (products[0].paths, (juce::Array<juce::File>{ scratch / "first/Strings.zyb" }));

    // Missing.zyb is passed over, and only the first Strings.zyb found is deleted.
    library.deleteSoundBanks ({ "Strings.zyb", "Missing.zyb" });
    EXPECT_FALSE ((scratch / "first/Strings.zyb").exists());
    EXPECT_TRUE ((install.getChildFile ("Strings.zyb")).exists());
    // A second call now finds the install copy first and deletes it.
    library.deleteSoundBanks ({ "Strings.zyb" });
    EXPECT_FALSE ((install.getChildFile ("Strings.zyb")).exists());
}
} // namespace varno::installed
