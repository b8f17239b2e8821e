/*
 * Exercises the settings layer through its public calls. AppSettings over a PropertiesFile in a
 * scratch folder is checked for defaults, writes made only on change, ordered library folders,
 * archive sources, rate limits, LAN peers and owner-only file modes, and a table covers the free
 * library-folder edits. The migration tests build encoded sessions with makeSession and feed them
 * to migratePreviousSettings and decodeLegacySession. The SettingsFile tests check file modes
 * after every write, setting damaged files aside under a free name, and removing temporary files
 * left by killed writers.
 */
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsMigration.h"
#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace varno
{
namespace
{
// Members are built in declaration order and destroyed in reverse, so `file` exists before
// `settings`, which holds only a raw pointer to it, and outlives it.
struct SettingsFixture : ::testing::Test
{
    testing::ScratchFolder folder{ "settings" };
    juce::PropertiesFile file{ folder / "Varno Tavik.settings", settingsFileOptions() };
    AppSettings settings{ &file };

    // Reads the raw key rather than a getter, because getters return defaults for absent keys.
    bool stored (const char* key) const { return file.containsKey (key); }
};

// Builds a "SESSION" value the way the previous version wrote it: zlib, padding of N bytes of
// value N, Blowfish ECB on little-endian halves, Base64.
juce::String makeSession (const juce::String& xml, const juce::String& key)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9); // default window bits: a zlib stream
        zlib.writeString (xml);
        zlib.flush();
    }
    auto data = compressed.getMemoryBlock();
    // Padding is never 0. A compressed size of 21 gives 8 - 5 = 3 bytes of value 3, for 24 in all.
    // A size of 16 gives a whole block of eight 8s.
    const auto padding = 8 - data.getSize() % 8;
    const auto padByte = (uint8_t) padding;
    for (size_t i = 0; i < padding; ++i)
        data.append (&padByte, 1);

    // `key.length()` counts characters, so it matches the UTF-8 byte count only for ASCII keys.
    const juce::BlowFish blowfish (key.toRawUTF8(), key.length());
    auto* bytes = static_cast<uint8_t*> (data.getData());
    // Each 8-byte block is read as two little-endian 32-bit halves and encrypted in place. It is
    // then written back low byte first, so the halves keep their little-endian layout.
    for (size_t i = 0; i < data.getSize(); i += 8)
    {
        auto left = juce::ByteOrder::littleEndianInt (bytes + i);
        auto right = juce::ByteOrder::littleEndianInt (bytes + i + 4);
        blowfish.encrypt (left, right);
        for (int b = 0; b < 4; ++b)
        {
            bytes[i + (size_t) b] = (uint8_t) (left >> (8 * b));
            bytes[i + 4 + (size_t) b] = (uint8_t) (right >> (8 * b));
        }
    }
    return juce::Base64::toBase64 (data.getData(), data.getSize());
}

// Uses the same options as the real settings file. ASSERT_TRUE in a void helper returns only from
// the helper, not from the calling test.
void writeLegacyFile (const juce::File& file, const juce::String& session)
{
    juce::PropertiesFile legacy (file, settingsFileOptions());
    legacy.setValue ("SESSION", session);
    ASSERT_TRUE (legacy.save());
}
} // namespace

// Getters only read, so the empty file at the end shows that no default was written while reading.
TEST_F (SettingsFixture, DefaultsApplyWhileNothingIsStored)
{
    EXPECT_EQ (settings.getInstallFolder(), testing::testHome().getChildFile (".local/share/VarnoSoundBanks"));
    EXPECT_EQ (settings.getTmpFolder (false), testing::testHome().getChildFile (".cache/Varno Tavik"));
    EXPECT_FALSE (settings.getDirectDownload());
    EXPECT_TRUE (settings.getSilentInstall());
    EXPECT_TRUE (settings.getAutoInstall());
    EXPECT_FALSE (settings.getLoginToken().has_value());
    EXPECT_EQ (settings.getPageBaseUrl(), "https://store.varno.example");
    EXPECT_EQ (file.getAllProperties().size(), 0);
}

TEST_F (SettingsFixture, SettersWriteOnlyChanges)
{
    settings.setInstallFolder (defaultInstallFolder());
    // The upper-case spelling of the default still counts as unchanged, so this path comparison
    // ignores letter case too.
    settings.setInstallFolder (juce::File (defaultInstallFolder().getFullPathName().toUpperCase()));
    settings.setTmpFolder (defaultTmpFolder());
    settings.setSilentInstall (true);
    settings.setAutoInstall (true);
    settings.setDirectDownload (false);
    EXPECT_EQ (file.getAllProperties().size(), 0);

    // Only values that differ from the defaults reach the file, and booleans are stored as "0" and
    // "1".
    settings.setSilentInstall (false);
    settings.setDirectDownload (true);
    EXPECT_EQ (file.getValue ("SilentInstall"), "0");
    EXPECT_EQ (file.getValue ("DirectDownload"), "1");
    EXPECT_FALSE (settings.getSilentInstall());
    EXPECT_TRUE (settings.getDirectDownload());

    // Built inside the scratch folder, so it is an absolute path and the setter accepts it.
    const auto elsewhere = folder / "banks";
    settings.setInstallFolder (elsewhere);
    EXPECT_EQ (file.getValue ("InstallFolder"), elsewhere.getFullPathName());
    EXPECT_EQ (settings.getInstallFolder(), elsewhere);
}

TEST_F (SettingsFixture, LibraryFoldersStartWithTheInstallFolderAndKeepOlderSettingsWorking)
{
    // Settings from before there were several folders: the install folder is the one folder.
    const auto old = folder / "old banks", second = folder / "second", third = folder / "third";
    // Written raw, with no "LibraryFolders" key, to look like settings from before several folders
    // existed.
    file.setValue ("InstallFolder", old.getFullPathName());
    EXPECT_EQ (settings.getLibraryFolders(), juce::Array<juce::File>{ old });

    // The same list (in other letters' case too) writes nothing.
    settings.setLibraryFolders ({ juce::File (old.getFullPathName().toUpperCase()) });
    EXPECT_FALSE (stored ("LibraryFolders"));

    // Trace: the empty File is not absolute and is dropped, and the second `second` is a repeat
    // and is dropped. That leaves { second, old, third }, with `second` as the default.
    settings.setLibraryFolders ({ second, old, juce::File(), second, third });
    EXPECT_EQ (settings.getLibraryFolders(), (juce::Array<juce::File>{ second, old, third }));
    EXPECT_EQ (file.getValue ("InstallFolder"), second.getFullPathName()) << "an older client finds the default";
    EXPECT_EQ (settings.getInstallFolder(), second);

    // Another default chosen the old way keeps the other folders listed.
    settings.setInstallFolder (third);
    // The new default moves to the front, and the others keep their order behind it.
    EXPECT_EQ (settings.getLibraryFolders(), (juce::Array<juce::File>{ third, second, old }));

    settings.setLibraryFolders ({});
    EXPECT_EQ (settings.getLibraryFolders().size(), 3) << "an empty list changes nothing";
}

TEST_F (SettingsFixture, ArchiveSourcesAreStoredOnlyWhileSet)
{
    EXPECT_TRUE (settings.getLocalSources().isEmpty());
    EXPECT_TRUE (settings.getMirrorUrl().isEmpty());
    EXPECT_EQ (settings.getKeepArchivesFolder(), juce::File());

    const auto usb = folder / "usb", nas = folder / "nas";
    // The empty File and the repeated `usb` are dropped, leaving { usb, nas }.
    settings.setLocalSources ({ usb, juce::File(), nas, usb });
    EXPECT_EQ (settings.getLocalSources(), (juce::Array<juce::File>{ usb, nas }));
    settings.setMirrorUrl ("  http://mirror.studio.lan/archives/ ");
    // The surrounding spaces are gone on reading, while the trailing slash stays.
    EXPECT_EQ (settings.getMirrorUrl(), "http://mirror.studio.lan/archives/");
    settings.setKeepArchivesFolder (folder / "kept");
    EXPECT_EQ (settings.getKeepArchivesFolder(), folder / "kept");

    settings.setLocalSources ({});
    settings.setMirrorUrl ("");
    settings.setKeepArchivesFolder (juce::File());
    // Clearing removes each key rather than storing an empty value.
    EXPECT_FALSE (stored ("LocalSources") || stored ("MirrorUrl") || stored ("KeepArchivesFolder"));
    EXPECT_TRUE (settings.getLocalSources().isEmpty());
}

TEST (LibraryFolderEdits, ApplyOnlyWhereTheyMakeSense)
{
    const juce::File a ("/banks/a"), b ("/banks/b"), c ("/banks/c");
    using Edit = bool (*) (juce::Array<juce::File>&, const juce::File&);
    struct Case
    {
        const char* what;
        Edit edit;
        juce::Array<juce::File> before;
        juce::File folder;
        bool applies;
        juce::Array<juce::File> after;
    };
    // One row per rule. "/BANKS/A" matches `a` because the edits compare paths ignoring case.
    const Case cases[] = {
        { "add a new folder", addLibraryFolder, { a }, b, true, { a, b } },
        { "add a listed folder in other case", addLibraryFolder, { a }, juce::File ("/BANKS/A"), false, { a } },
        { "add a relative path", addLibraryFolder, { a }, juce::File(), false, { a } },
        { "remove the default", removeLibraryFolder, { a, b, c }, a, true, { b, c } },
        { "remove the only folder", removeLibraryFolder, { a }, a, false, { a } },
        { "remove an unlisted folder", removeLibraryFolder, { a, b }, c, false, { a, b } },
        { "make the last one default", makeDefaultLibraryFolder, { a, b, c }, c, true, { c, a, b } },
        { "make an unlisted folder default", makeDefaultLibraryFolder, { a, b }, c, false, { a, b } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        // Each case edits a copy of `before`, so a refused edit must leave exactly `before`.
        auto folders = test.before;
        EXPECT_EQ (test.edit (folders, test.folder), test.applies);
        EXPECT_EQ (folders, test.after);
    }
}

TEST_F (SettingsFixture, LoginTokenMayBePresentAndEmpty)
{
    // An empty token differs from the getter's "absent" result, so the key is written and the
    // optional is present but empty.
    settings.setLoginToken ({});
    ASSERT_TRUE (settings.getLoginToken().has_value());
    EXPECT_TRUE (settings.getLoginToken()->isEmpty());
    settings.setLoginToken ("abc");
    EXPECT_EQ (*settings.getLoginToken(), "abc");
}

TEST_F (SettingsFixture, TmpFolderWithSubFolderIsCreatedForTheUserOnly)
{
    const auto mode = [] (const juce::File& f)
    {
        struct stat info
        {};
        // Yields only the permission bits, or 0 when stat fails, so a missing folder fails the
        // 0700 check instead of passing.
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };

    // The default lives in the user's cache folder, never in the shared system temporary folder.
    const auto byDefault = settings.getTmpFolder (true);
    EXPECT_EQ (byDefault, testing::testHome().getChildFile (".cache/Varno Tavik/VarnoTavikTempFolder"));
    EXPECT_TRUE (byDefault.isDirectory());
    // The default temporary folder itself is also created 0700, not just the sub-folder.
    EXPECT_EQ (mode (byDefault.getParentDirectory()), 0700u);
    EXPECT_EQ (mode (byDefault), 0700u);

    // A folder the user chose keeps working: the downloads go into its sub-folder.
    settings.setTmpFolder (folder / "downloads");
    const auto sub = settings.getTmpFolder (true);
    EXPECT_EQ (sub, folder / "downloads/VarnoTavikTempFolder");
    EXPECT_TRUE (sub.isDirectory());
    EXPECT_EQ (mode (sub), 0700u);
    // The default temporary folder is not inside the scratch folder, so the test removes it
    // itself.
    byDefault.getParentDirectory().deleteRecursively();
}

TEST_F (SettingsFixture, PageBaseUrlOverrideLosesItsTrailingSlash)
{
    // Set raw, bypassing any setter. The getter strips the trailing slash on reading.
    file.setValue ("PageBaseUrl", "http://127.0.0.1:8080/store/");
    EXPECT_EQ (settings.getPageBaseUrl(), "http://127.0.0.1:8080/store");
}

TEST_F (SettingsFixture, DownloadSpeedLimitIsStoredOnlyWhenSetAndNeverNegative)
{
    EXPECT_EQ (settings.getMaxDownloadRate(), 0.0);
    settings.setMaxDownloadRate (0.0);
    // Both 0 and the clamped -4 equal the default 0, so neither call writes the key.
    settings.setMaxDownloadRate (-4.0);
    EXPECT_FALSE (file.containsKey ("MaxDownloadRate"));

    settings.setMaxDownloadRate (2.5);
    // Stored as plain decimal text.
    EXPECT_EQ (file.getValue ("MaxDownloadRate"), "2.5");
    EXPECT_EQ (settings.getMaxDownloadRate(), 2.5);

    // A hand-edited file: what is not a limit reads as none.
    for (const char* text : { "-1", "fast", "" })
    {
        // A negative value, non-numeric text and empty text all read as no limit.
        file.setValue ("MaxDownloadRate", text);
        EXPECT_EQ (settings.getMaxDownloadRate(), 0.0) << text;
    }
}

TEST_F (SettingsFixture, LanPeersAreReadAsWrittenByHandAndStoredOnlyWhenThereAreAny)
{
    EXPECT_TRUE (settings.getLanPeers().isEmpty());
    // Commas, spaces, a newline and empty entries mixed together. Splitting at all of them and
    // dropping the empty pieces leaves three peers.
    file.setValue ("LanPeers", "10.0.0.2:6881, 10.0.0.3:6881\n  [fd00::4]:6881,,");
    EXPECT_EQ (settings.getLanPeers(), juce::StringArray ({ "10.0.0.2:6881", "10.0.0.3:6881", "[fd00::4]:6881" }));

    settings.setLanPeers ({ "studio-2:6881", " ", "studio-3:6881" });
    // The blank " " entry is dropped, and the rest are joined by single spaces.
    EXPECT_EQ (file.getValue ("LanPeers"), "studio-2:6881 studio-3:6881");
    settings.setLanPeers ({});
    EXPECT_FALSE (file.containsKey ("LanPeers"));
}

TEST_F (SettingsFixture, SettingsFileIsReadableByItsOwnerOnly)
{
    settings.setLoginToken ("secret");
    // Saved first, because restrictSettingsFileAccess leaves a missing file alone.
    ASSERT_TRUE (file.save());
    restrictSettingsFileAccess (file.getFile());
    struct stat info
    {};
    ASSERT_EQ (::stat (file.getFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (folder.get().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (SettingsFixture, MigrationCarriesOverThePreviousFolders)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        const char* install;
        const char* tmp;
    };
    const Case cases[] = {
        { "both", "<SETTINGS favourite_zyb_path=\"/srv/banks\" temp_folder=\"/srv/tmp\"/>", "/srv/banks", "/srv/tmp" },
        { "only temp", "<SETTINGS temp_folder=\"/srv/tmp\"/>", nullptr, "/srv/tmp" },
        { "no root", "not xml at all", nullptr, nullptr },
        { "not absolute", "<SETTINGS favourite_zyb_path=\"C:\\Banks\"/>", nullptr, nullptr },
    };
    LegacySettingsOptions options;
    // Points into the scratch folder, so no real old file is read or touched.
    options.file = folder / "VarnoTavikCache/Varno Tavik.bin";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared per case, so keys from an earlier case cannot satisfy a later one.
        file.clear();
        writeLegacyFile (options.file, makeSession (c.xml, options.key));
        // A snapshot of the old file, compared after migration to prove it is only read.
        const auto before = options.file.loadFileAsString();

        migratePreviousSettings (file, options);
        EXPECT_EQ (file.getValue ("InstallFolder"), c.install != nullptr ? c.install : "");
        EXPECT_EQ (file.getValue ("TmpFolder"), c.tmp != nullptr ? c.tmp : "");
        // getValue returns "" for an absent key too, so containsKey tells "not written" apart from
        // "written empty".
        EXPECT_EQ (file.containsKey ("InstallFolder"), c.install != nullptr);
        EXPECT_EQ (options.file.loadFileAsString(), before) << "the old file is never written";
    }
}

TEST_F (SettingsFixture, UndecodableSessionsWriteNothing)
{
    const auto key = LegacySettingsOptions().key;
    const auto good = makeSession ("<S favourite_zyb_path=\"/srv/banks\"/>", key);
    // Each input fails at a different step: empty text, invalid Base64, a length that is not a
    // whole number of blocks, a different key, and a cut-off session.
    const juce::String sessions[] = {
        "",
        "%%% not base64 %%%",
        juce::Base64::toBase64 ("short", 5), // not a multiple of 8: left as it is
        makeSession ("<S favourite_zyb_path=\"/x\"/>", "another key of thirty-two chars!"),
        good.substring (0, good.length() - 12), // truncated
    };
    for (const auto& session : sessions)
    {
        SCOPED_TRACE (session.toStdString());
        const auto folders = decodeLegacySession (session);
        EXPECT_TRUE (folders.installFolder.isEmpty());
        EXPECT_TRUE (folders.tmpFolder.isEmpty());
    }
    // The intact session still decodes, so the empty results above come from the damage rather
    // than from a decoder that refuses everything.
    EXPECT_EQ (decodeLegacySession (good).installFolder, "/srv/banks");
}

TEST_F (SettingsFixture, MigrationWithoutPreviousFileWritesNothing)
{
    LegacySettingsOptions options;
    options.file = folder / "missing.bin";
    migratePreviousSettings (file, options);
    EXPECT_EQ (file.getAllProperties().size(), 0);
    // The missing file is not created as a side effect.
    EXPECT_FALSE (options.file.exists());
}
} // namespace varno

namespace varno
{
namespace
{
juce::PropertiesFile::Options writingAtOnce()
{
    auto options = settingsFileOptions();
    // With a 0 ms delay, SettingsFile::propertyChanged writes at once on every change instead of
    // starting its timer.
    options.millisecondsBeforeSaving = 0;
    return options;
}

unsigned modeOf (const juce::File& file)
{
    struct stat info
    {};
    // Gives 0 when stat fails, like the lambda in the temporary-folder test.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 0777 : 0u;
}
} // namespace

// The file holds the login token: readable by its owner after every write, whatever the umask.
TEST (SettingsFile, EveryWriteLeavesTheFileAndItsFolderToTheOwner)
{
    testing::ScratchFolder scratch ("settings-file");
    const auto file = scratch / "Varno Tavik/Varno Tavik.settings";
    // Under umask 022 a plainly created file would be 0644, so 0600 here must come from the writer
    // itself.
    const auto oldMask = ::umask (022);
    {
        SettingsFile settings (file, writingAtOnce());
        // The constructor creates the folder private before anything is written.
        EXPECT_EQ (modeOf (file.getParentDirectory()), 0700u);
        for (const char* token : { "first", "second" })
        {
            SCOPED_TRACE (token);
            // A temporary AppSettings over the raw pointer. With the 0 ms delay, this setter
            // writes the file at once.
            AppSettings (&settings).setLoginToken (token);
            ASSERT_TRUE (file.loadFileAsString().contains (token));
            EXPECT_EQ (modeOf (file), 0600u);
            ::chmod (file.getFullPathName().toRawUTF8(), 0644); // a new file is written each time
        }
        // A value set directly on the SettingsFile, without AppSettings, is written the same way
        // and must survive destruction.
        settings.setValue ("lastMainWindowPos", "10 20 1024 768");
    }
    ::umask (oldMask);
    EXPECT_EQ (modeOf (file), 0600u);
    // Every write goes through a "_temp" file. None may remain once the writer is gone.
    EXPECT_EQ (scratch.get().findChildFiles (juce::File::findFiles, true, "*_temp*").size(), 0);

    // Written in the toolkit's format: the toolkit's own reader sees every value.
    juce::PropertiesFile reader (file, settingsFileOptions());
    EXPECT_EQ (reader.getValue ("LoginToken"), "second");
    EXPECT_EQ (reader.getValue ("lastMainWindowPos"), "10 20 1024 768");
}

TEST (SettingsFile, ADamagedFileIsKeptAsideUnderAFreeNameAndTheDefaultsApply)
{
    testing::ScratchFolder scratch ("settings-damaged");
    const auto file = scratch / "Varno Tavik.settings";
    // Both inputs fail to parse as XML, so each report names "not XML".
    const std::string damaged[] = {
        "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"LoginToken\" val=\"abc\"/>\n  <VALUE name=\"PageBa",
        "\x01\x02 not a settings file",
    };
    // The second round finds ".damaged" already taken, so keepAside moves on to n = 2 and gets
    // "-2".
    const juce::String asideNames[] = { "Varno Tavik.settings.damaged", "Varno Tavik.settings.damaged-2" };
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        // In the second round this overwrites the file the first round wrote with "fresh".
        testing::writeBytes (file, damaged[i]);
        {
            SettingsFile settings (file, writingAtOnce());
            ASSERT_TRUE (settings.getDamageReport().has_value());
            EXPECT_TRUE (settings.getDamageReport()->contains ("cannot be read (not XML"))
                << *settings.getDamageReport();
            EXPECT_TRUE (
                settings.getDamageReport()->contains ("kept as " + (scratch / asideNames[i]).getFullPathName()));
            // A damaged file gives the defaults, so no token is present.
            EXPECT_FALSE (AppSettings (&settings).getLoginToken().has_value());
            // The move succeeded, so the file stays writable and this token reaches disk.
            AppSettings (&settings).setLoginToken ("fresh");
        }
        // The set-aside file holds the damaged bytes unchanged.
        EXPECT_EQ (testing::readBytes (scratch / asideNames[i]), damaged[i]);
        EXPECT_TRUE (file.loadFileAsString().contains ("fresh"));
    }
    // moveFileWithoutReplacing never replaces a file, so the first set-aside copy survives the
    // second round.
    EXPECT_EQ (testing::readBytes (scratch / asideNames[0]), damaged[0]); // never overwritten

    // The file the second round wrote parses, so there is no report and the token is read back.
    SettingsFile healthy (file, writingAtOnce());
    EXPECT_FALSE (healthy.getDamageReport().has_value());
    EXPECT_EQ (AppSettings (&healthy).getLoginToken().value_or (""), "fresh");
}

TEST (SettingsFile, TemporaryFilesOfKilledWritersAreRemovedAtTheStart)
{
    testing::ScratchFolder scratch ("settings-leftovers");
    const auto file = scratch / "Varno Tavik.settings";
    // Both names match "<name>_temp*<extension>", the pattern from temporaryFilePattern.
    for (const char* name : { "Varno Tavik_temp5f3e1a.settings", "Varno Tavik_temp0.settings" })
        testing::writeBytes (scratch / name, "<PROPERTIES>");
    // Shares the base name but has no "_temp", so it must survive the cleanup.
    testing::writeBytes (scratch / "Varno Tavik.log", "kept");
    // Leftovers are deleted only while the constructor holds the folder lock, which no other
    // writer holds here.
    SettingsFile settings (file, writingAtOnce());
    EXPECT_EQ (scratch.get().findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0);
    EXPECT_TRUE ((scratch / "Varno Tavik.log").existsAsFile());
}
} // namespace varno
