// The support bundle made from a test home with a log, a settings file holding a login token,
// the players' registry keys, Uninstall entries and real containers; read back with tar.

#include "settings/AppSettings.h"
#include "fs2/testing/LegacyContainer.h"
#include "installed/SoundBankFolders.h"
#include "installed/UninstallEntries.h"
#include "installed/test/ManifestChunk.h"
#include "platform/Registry.h"
#include "support/SecretRedactor.h"
#include "support/SupportBundle.h"
#include "support/SystemFacts.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace varno::support
{
namespace
{
using platform::Registry;

// The token every test hides; it is 34 bytes, which is why registry.txt is expected to report
// "binary, 34 bytes", and its fragment "5f1c9e27" is among the leaks looked for later.
const char* const token = "tok-5f1c9e27-a8d3-4b6e-91f0-secret";

/** Runs a program; its exit code and its standard output and error streams together. */
std::pair<int, juce::String> run (const juce::StringArray& command)
{
    // Both output streams are captured, so a failed command's error text arrives in the same
    // string as its normal output.
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start " + command[0] };
    // readAllProcessOutput reads until the child closes its output, so the wait below normally
    // returns at once; 60 seconds is only an upper bound.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { (int) child.getExitCode(), output };
}

class SupportBundleTest : public ::testing::Test
{
protected:
    // Builds one user's world: a settings file holding the install folder and token, a log and its
    // backup, the players' registry keys, Uninstall entries and three container-named files.
    void SetUp() override
    {
        install = scratch / "install";
        kelvra = scratch / "kelvra";
        settingsFile = settingsFileOptions().getDefaultFile();

        // The settings are written through AppSettings and saved, so the file has the same layout
        // sourcesOf reads back in writeBundle.
        juce::PropertiesFile properties (settingsFileOptions());
        AppSettings settings (&properties);
        settings.setInstallFolder (install);
        settings.setLoginToken (token);
        ASSERT_TRUE (properties.save());

        // The token is embedded as a "token=" URL parameter, so the log part is expected to show
        // "?token=<hidden>&x=1", not "<redacted>".
        testing::writeBytes (logFile(), "[info] a line of the log\n[info] page at https://store/?token="
                                            + std::string (token) + "&x=1\n");
        testing::writeBytes (logBackupFile(), "[info] an older line\n");

        // The second player lists its folder as UTF-16 bytes, as it writes them.
        juce::XmlElement folders ("SoundBanksFolders");
        auto* folder = folders.createNewChildElement ("Folder");
        folder->setAttribute ("path", kelvra.getFullPathName());
        folder->setAttribute ("recursive", "true");
        const auto text = folders.toString();
        juce::MemoryOutputStream utf16;
        // Each character is written as one 16-bit value in JUCE's little-endian order, and the
        // final zero value ends the string, giving the bytes the bundle must decode back into the
        // path.
        for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
            utf16.writeShort ((short) *c);
        utf16.writeShort (0);
        ASSERT_TRUE (Registry::setBinaryValue (juce::String (installed::kelvraPreferencesKey) + "SoundBanksFolders",
                                               utf16.getMemoryBlock()));
        // A plain text value under the vendor key; registry.txt is expected to show it as "Width"
        // = text "800" under its Window key.
        ASSERT_TRUE (Registry::setValue ("HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\Window\\Width", "800"));

        // Entry 1 of the Uninstall key paths; the expected registry.txt text labels this entry
        // "(64-bit view)".
        const auto& uninstall = installed::uninstallKeyPaths[1];
        const auto entry = juce::String ("HKEY_LOCAL_MACHINE\\") + uninstall.path + "\\";
        ASSERT_TRUE (Registry::setValue (entry + "Kelvra\\Publisher", "Varno", uninstall.view));
        ASSERT_TRUE (Registry::setValue (entry + "Kelvra\\DisplayVersion", "2.1.0", uninstall.view));
        // An entry from another publisher; the cases below expect "Other Synth" to be absent from
        // registry.txt.
        ASSERT_TRUE (Registry::setValue (entry + "Other Synth\\Publisher", "Elsewhere", uninstall.view));

        // A container with a manifest, one of the older format and a file that is no container.
        install.createDirectory();
        // A real container holding a manifest chunk, so installed.txt should report "current
        // format, content version 1.4.2".
        fs2::testing::LegacyContainerWriter writer (install.getChildFile ("Strings.zyb"), "Strings", false);
        const auto manifest =
            installed::chunk ("<Manifest><Main><ContentVersion>1.4.2</ContentVersion></Main></Manifest>");
        juce::MemoryInputStream data (manifest.data(), manifest.size(), false);
        writer.addFile (".__manifest__.", data, (juce::int64) manifest.size(), 0);
        ASSERT_TRUE (writer.finish());
        // 21 bytes, which installed.txt is expected to report as "21 bytes (21 bytes), older
        // format"; notes.zyb is 10 bytes and must be reported as not a container.
        testing::writeBytes (kelvra.getChildFile ("deep/Pads.zyb"), "VrnFS older container");
        testing::writeBytes (kelvra.getChildFile ("notes.zyb"), "plain text");
    }

    // Removes every registry key, settings file and log file SetUp made; the scratch folder
    // removes the rest.
    void TearDown() override
    {
        Registry::deleteKey ("HKEY_CURRENT_USER\\SOFTWARE\\net.varno");
        for (const auto& keyPath : installed::uninstallKeyPaths)
            Registry::deleteKey (juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path, keyPath.view);
        settingsFile.deleteFile();
        logFile().deleteFile();
        logBackupFile().deleteFile();
    }

    /** Writes the bundle from the user's settings file, as tavik-tool does. */
    juce::File writeBundle()
    {
        const auto out = scratch / "bundle.tar.gz";
        juce::PropertiesFile properties (settingsFileOptions());
        // The bundle is built from sources read out of the settings file on disk, so the token
        // reaches the redactor through the stored settings.
        writeSupportBundle (out, sourcesOf (AppSettings (&properties)));
        return out;
    }

    /** The bundle's files by name (without the bundle's folder), unpacked with tar. */
    std::map<juce::String, std::string> unpack (const juce::File& bundle)
    {
        const auto into = scratch / "unpacked";
        // Removes any earlier unpacking, so the map holds only this bundle's files.
        into.deleteRecursively();
        into.createDirectory();
        const auto [code, output] = run ({ "tar", "xzf", bundle.getFullPathName(), "-C", into.getFullPathName() });
        EXPECT_EQ (code, 0) << output;
        std::map<juce::String, std::string> files;
        // Files are keyed by bare file name, which drops the bundle's folder, including "deep/"
        // from nested paths.
        for (const auto& file : into.findChildFiles (juce::File::findFiles, true))
            files[file.getFileName()] = testing::readBytes (file);
        return files;
    }

    testing::ScratchFolder scratch{ "bundle" };
    juce::File install, kelvra, settingsFile;
};
} // namespace

TEST_F (SupportBundleTest, TheBundleHoldsEachPartInOneFolder)
{
    const auto bundle = writeBundle();

    struct stat info
    {};
    ASSERT_EQ (::stat (bundle.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared; the bundle must be readable and writable by its owner
    // alone.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto [code, listing] = run ({ "tar", "tzf", bundle.getFullPathName() });
    ASSERT_EQ (code, 0) << listing;
    auto names = juce::StringArray::fromLines (listing.trim());
    // The folder is kept with its trailing slash, so stripping it from each name leaves the bare
    // part name.
    const auto folder = names[0].upToFirstOccurrenceOf ("/", true, false);
    EXPECT_TRUE (folder.startsWith ("varno-tavik-support-")) << folder;
    for (auto& name : names)
    {
        EXPECT_TRUE (name.startsWith (folder)) << name;
        name = name.fromFirstOccurrenceOf (folder, false, false);
    }
    // The comparison demands exactly these eight entries, in this order, each under the one
    // folder.
    EXPECT_EQ (names,
               juce::StringArray ({ "index.txt", "system.txt", "Varno Tavik.log", "Varno Tavik.1.log",
                                    "Varno Tavik.settings", "registry.txt", "installed.txt", "disk-space.txt" }));

    auto files = unpack (bundle);
    struct Case
    {
        const char* part;
        juce::String expected;
        // When false, the case requires that the text is absent from the part.
        bool present = true;
    };
    const auto strings = install.getChildFile ("Strings.zyb");
    // Each case checks that one piece of text appears in (or, when present is false, is missing
    // from) one part.
    const Case cases[] = {
        { "system.txt", SystemFacts::ofThisMachine().startLine() },
        { "Varno Tavik.log", "[info] a line of the log" },
        { "Varno Tavik.log", "?token=<hidden>&x=1" },
        { "Varno Tavik.1.log", "an older line" },
        { "Varno Tavik.settings", "name=\"InstallFolder\" val=\"" + install.getFullPathName() + "\"" },
        { "registry.txt", "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\n" },
        { "registry.txt", "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\Window\n    \"Width\" = text \"800\"" },
        // The players' folder list is shown decoded.
        { "registry.txt", "path=\\\"" + kelvra.getFullPathName() + "\\\"" },
        { "registry.txt", "\\Uninstall\\Kelvra (64-bit view)\n    \"DisplayVersion\" = text \"2.1.0\"" },
        { "registry.txt", "Other Synth", false },
        { "installed.txt", "    " + kelvra.getFullPathName() + " (with its subfolders)\n" },
        { "installed.txt", strings.getFullPathName() + "\n    " + juce::String (strings.getSize()) + " bytes (" },
        { "installed.txt", "current format, content version 1.4.2\n" },
        { "installed.txt", "deep/Pads.zyb\n    21 bytes (21 bytes), older format" },
        { "installed.txt", "notes.zyb\n    10 bytes (10 bytes), not a container" },
        { "disk-space.txt", "Install folder: " + install.getFullPathName() + "\n    volume " },
        { "disk-space.txt", "Temporary folder: " + defaultTmpFolder().getFullPathName() },
        { "disk-space.txt", "\n    free: " },
        { "index.txt", "registry.txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.part) + ": " + c.expected);
        ASSERT_EQ (files.count (c.part), 1u);
        // contains() must equal present, so the one table covers both what must appear and what
        // must be left out.
        EXPECT_EQ (juce::String (files[c.part]).contains (c.expected), c.present) << files[c.part];
    }

    // The settings part must still parse as XML, with only the LoginToken value swapped for
    // "<redacted>".
    const auto settings = juce::parseXML (juce::String (files["Varno Tavik.settings"]));
    ASSERT_NE (settings, nullptr);
    const auto* stored = settings->getChildByAttribute ("name", "LoginToken");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getStringAttribute ("val"), redactedText);

    // The token is looked for both in the compressed archive's bytes and in every unpacked part.
    EXPECT_EQ (testing::readBytes (bundle).find (token), std::string::npos);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ (bytes.find (token), std::string::npos) << name;
}

TEST_F (SupportBundleTest, MissingAndDamagedSourcesAreNamedNotCopied)
{
    // A settings file that does not parse may hold the token anywhere: it stays out.
    testing::writeBytes (settingsFile, "<PROPERTIES><VALUE name=\"LoginToken\" val=\"" + std::string (token) + "\"");
    logBackupFile().deleteFile();

    const auto files = unpack (writeBundle());
    EXPECT_EQ (files.count ("Varno Tavik.settings"), 0u);
    EXPECT_EQ (files.count ("Varno Tavik.1.log"), 0u);
    const juce::String index (files.at ("index.txt"));
    EXPECT_TRUE (index.contains ("(left out) " + settingsFile.getFullPathName() + ": not a settings file")) << index;
    EXPECT_TRUE (index.contains ("(left out) " + logBackupFile().getFullPathName() + ": not present")) << index;
}

TEST_F (SupportBundleTest, NoPartHoldsASecretInAnyEncoding)
{
    const std::string tokenText (token);
    std::string utf16;
    // Appending each character followed by a NUL gives the token's UTF-16 little-endian bytes for
    // ASCII text.
    for (const auto c : tokenText)
        utf16 += { c, '\0' };
    const auto hex = [] (const std::string& bytes)
    { return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toStdString(); };

    // Bytes values of the maker's keys hold the token; a serial and a key sit beside them.
    const juce::String vendor = "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\";
    // The raw token and its UTF-16 form as binary values; both must be caught inside registry.txt.
    ASSERT_TRUE (Registry::setBinaryValue (vendor + "Session", juce::MemoryBlock (token, std::strlen (token))));
    ASSERT_TRUE (Registry::setBinaryValue (vendor + "SessionWide", juce::MemoryBlock (utf16.data(), utf16.size())));
    // Serial and Install are shaped like serials or keys, so registry.txt must show them as
    // <redacted>; Owner's "x1" is too short to count and must appear as written.
    ASSERT_TRUE (Registry::setValue (vendor + "Serial", "KV7Q-91XZ-3MPL-0D2E"));
    ASSERT_TRUE (Registry::setValue (vendor + "Install", "Zm9yIHN1cHBvcnQgb25seTogMTIzNDU2"));
    ASSERT_TRUE (Registry::setValue (vendor + "Owner", "x1"));
    const std::string serial = "KV7Q-91XZ-3MPL-0D2E", key = "Zm9yIHN1cHBvcnQgb25seTogMTIzNDU2";

    // The log: the token in the forms scripts and servers write it, and lines after a NUL byte.
    std::string log = "[info] start\n";
    // Percent-encoding with lower-case digits, one of the written forms the redactor must also
    // recognise.
    log += "[info] a%2ftok " + juce::URL::addEscapeChars (token, true).toLowerCase().toStdString() + "\n";
    log += "[info] b64 " + juce::Base64::toBase64 (token, std::strlen (token)).toStdString() + "\n";
    log += "[info] hex " + hex (tokenText) + " " + juce::String (hex (tokenText)).toUpperCase().toStdString() + "\n";
    // The JSON escape "\/" follows the token rather than sitting inside it, so only the plain
    // token should be matched here.
    log += "[info] json {\"t\": \"" + tokenText + "\\/x\"}\n";
    log += "[info] serial " + serial + " key " + key + "\n";
    // The lengths are given explicitly because a C string ends at its first NUL: 10 characters,
    // two NULs and "here\n" make 17.
    log += std::string ("[info] cut\0\0here\n", 17) + "[info] after the NUL " + tokenText + "\n";
    testing::writeBytes (logFile(), log);

    const auto files = unpack (writeBundle());
    const juce::String registry (files.at ("registry.txt"));
    EXPECT_TRUE (registry.contains ("\"Serial\" = text <redacted>\n")) << registry;
    EXPECT_TRUE (registry.contains ("\"Install\" = text <redacted>\n")) << registry;
    EXPECT_TRUE (registry.contains ("\"Owner\" = text \"x1\"")) << registry;
    EXPECT_TRUE (registry.contains ("\"Session\" = binary, 34 bytes: <redacted>\n")) << registry;
    const auto& redactedLog = files.at ("Varno Tavik.log");
    // 49 bytes: the 17 bytes of the cut line plus the 32 of the line after it, showing that
    // redaction goes on past NUL bytes.
    EXPECT_NE (redactedLog.find (std::string ("[info] cut\0\0here\n[info] after the NUL <redacted>\n", 49)),
               std::string::npos)
        << redactedLog;

    const std::string leaks[] = { tokenText,
                                  utf16,
                                  hex (tokenText),
                                  hex (utf16),
                                  juce::String (hex (tokenText)).toUpperCase().toStdString(),
                                  juce::String (hex (utf16)).toUpperCase().toStdString(),
                                  juce::Base64::toBase64 (token, std::strlen (token)).toStdString().substr (0, 40),
                                  "5f1c9e27",
                                  serial,
                                  key };
    for (const auto& [name, bytes] : files)
        for (const auto& leak : leaks)
            EXPECT_EQ (bytes.find (leak), std::string::npos) << name << " holds " << leak;
}

// Each case holds the secret in one written form; the result must hold exactly "<redacted>" where
// that form stood.
TEST (SupportBundle, SecretsAreReplacedInEveryFormTheyAreWrittenIn)
{
    // The secret holds characters that JSON, URL, form and XML encodings each change, so every
    // form differs from the raw text.
    const std::string secret = "a&b\"c/d e+f";
    const juce::StringArray secrets{ juce::String (secret) };
    const auto hex = [] (const std::string& bytes)
    { return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toStdString(); };
    std::string utf16;
    for (const auto c : secret)
        utf16 += { c, '\0' };
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "token a&b\"c/d e+f here", "token <redacted> here" },
        { "[\"a&b\\\"c/d e+f\"]", "[\"<redacted>\"]" },           // a page's console line, JSON
        { "[\"a&b\\\"c\\/d e+f\"]", "[\"<redacted>\"]" },         // JSON with "\/"
        { "?t=a%26b%22c%2Fd%20e%2Bf&", "?t=<redacted>&" },        // an address's parameter
        { "?t=a%26b%22c%2fd%20e%2bf&", "?t=<redacted>&" },        // lower-case digits
        { "t=a%26b%22c%2Fd+e%2Bf&", "t=<redacted>&" },            // a form's encoding
        { "val=\"a&amp;b&quot;c/d e+f\"", "val=\"<redacted>\"" }, // XML
        { "bytes 00" + hex (secret) + "ff", "bytes 00<redacted>ff" },
        { "bytes 00" + juce::String (hex (utf16)).toUpperCase().toStdString() + "FF", "bytes 00<redacted>FF" },
        { "raw \1" + utf16 + "\2", "raw \1<redacted>\2" },
        { "twice a&b\"c/d e+fa&b\"c/d e+f", "twice <redacted><redacted>" },
        { std::string ("nul\0 then a&b\"c/d e+f", 21), std::string ("nul\0 then <redacted>", 20) },
        { "nothing secret", "nothing secret" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (redactSecrets (c.text, secrets), c.expected);
    }

    // Base64 inside longer data, at each alignment: all but the characters shared with the
    // neighbouring bytes go.
    for (const std::string before : { "", "x", "xy" })
    {
        SCOPED_TRACE ("Base64 after " + std::to_string (before.size()) + " bytes");
        const auto data = before + secret + "tail";
        const auto encoded = juce::Base64::toBase64 (data.data(), data.size()).toStdString();
        const auto redacted = redactSecrets ("b64 " + encoded + " end", secrets);
        // The marker starts at the first Base64 character made only from secret bits: after "x" (8
        // bits) that is (8 + 5) / 6 = 2, plus 4 for "b64 ".
        EXPECT_EQ (redacted.find ("<redacted>"), 4 + (before.size() * 8 + 5) / 6) << redacted;
        // At most 2 characters longer than if all 14 (11 * 4 / 3) encoded characters of the
        // 11-byte secret had been swapped for the 10-character marker.
        EXPECT_LE (redacted.size() + secret.size() * 4 / 3 - 2, 8 + encoded.size() + 10) << redacted;
    }

    // A secret too short to tell from ordinary words is left to the structured redaction.
    EXPECT_EQ (redactSecrets ("a cab", { "ab" }), "a cab");
}

// 200000 lines each holding the secret test that the step count stays linear in the text's size
// and not in the number of matches.
TEST (SupportBundle, RedactionWorkGrowsWithTheTextNotWithTheMatches)
{
    const std::string secret = "tok-5f1c9e27-a8d3-4b6e-91f0-secret";
    std::string log;
    const int lines = 200000;
    for (int i = 0; i < lines; ++i)
        log += "[info] clientJSLog: [\"page ready, token " + secret + "\"] " + std::to_string (i) + "\n";

    const SecretRedactor redactor ({ secret });
    SecretRedactor::Count count;
    const auto redacted = redactor.redact (log, nullptr, &count);
    EXPECT_EQ (count.matches, (std::uint64_t) lines);
    // steps is the redactor's own count of work; it must stay within three per byte of input.
    EXPECT_LE (count.steps, 3 * (std::uint64_t) log.size());
    EXPECT_EQ (redacted.find (secret), std::string::npos);
    // rfind with start 0 checks that the redacted text begins with the first line.
    EXPECT_EQ (redacted.rfind ("[info] clientJSLog: [\"page ready, token <redacted>\"] 0\n", 0), 0u);

    // A stop that is already set makes redact throw before it can return a result.
    std::atomic<bool> stop{ true };
    EXPECT_THROW (redactor.redact (log, &stop), std::runtime_error);
}

TEST (SupportBundle, AnUnwritableDestinationIsAClearErrorAndLeavesNothing)
{
    testing::ScratchFolder scratch ("unwritable");
    testing::writeBytes (scratch / "a-file", "x");
    struct Case
    {
        juce::File destination;
        const char* reason;
    };
    // Each destination fails at a different point, and the message must carry the system's own
    // reason.
    const Case cases[] = {
        { scratch / "missing/bundle.tar.gz", "No such file or directory" },
        { scratch / "a-file/bundle.tar.gz", "Not a directory" },
        { scratch.get(), "Is a directory" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.destination.getFullPathName());
        try
        {
            // One empty part at the zero time is enough to reach the file-writing step.
            writeSupportBundle (c.destination, std::vector<BundlePart>{ { "index.txt", {} } }, juce::Time());
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), "Cannot write the support bundle "
                                                   + c.destination.getFullPathName().toStdString() + ": " + c.reason);
        }
    }
    // Only "a-file" may remain: no temporary archive may be left beside any destination.
    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SupportBundleTest, TheToolWritesTheBundleAndSaysWhyItCannot)
{
    const auto out = scratch / "from-tool.tar.gz";
    // TAVIK_TOOL_PROGRAM is the tool's path; on success it prints only the path of the bundle it
    // wrote.
    const auto [code, output] = run ({ TAVIK_TOOL_PROGRAM, "support-bundle", out.getFullPathName() });
    EXPECT_EQ (code, 0) << output;
    EXPECT_EQ (output.trim(), out.getFullPathName());
    EXPECT_EQ (unpack (out).count ("registry.txt"), 1u);

    const auto missing = scratch / "no/such/folder/b.tar.gz";
    const auto [failed, message] = run ({ TAVIK_TOOL_PROGRAM, "support-bundle", missing.getFullPathName() });
    // A bundle that cannot be written exits 1 with the library's message prefixed by "tavik-tool:
    // ".
    EXPECT_EQ (failed, 1);
    EXPECT_EQ (message.trim(), "tavik-tool: Cannot write the support bundle " + missing.getFullPathName()
                                   + ": No such file or directory");

    // A missing destination argument exits with a different code, 2.
    EXPECT_EQ (run ({ TAVIK_TOOL_PROGRAM, "support-bundle" }).first, 2);
}
// A log of 100 MiB with the token on every line: the tool reads it, and a SIGTERM while it works
// ends it with an error and no bundle.
TEST_F (SupportBundleTest, TheToolEndsOnSigtermWhileItWorksOnALargeLog)
{
    {
        // The stream opens for appending, so the position is reset and the file truncated before
        // the 100 MiB of lines replace the log.
        juce::FileOutputStream out (logFile());
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        const std::string line = "[info] clientJSLog: [\"signed in with " + std::string (token) + "\"]\n";
        for (juce::int64 written = 0; written < 100 * 1024 * 1024; written += (juce::int64) line.size())
            out.write (line.data(), line.size());
    }
    const auto out = scratch / "large.tar.gz";
    const auto errors = scratch / "errors.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard error (descriptor 2) goes to a file, so the tool's final message can be read after
    // it has ended.
    posix_spawn_file_actions_addopen (&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0600);
    std::string program = TAVIK_TOOL_PROGRAM, command = "support-bundle",
                destination = out.getFullPathName().toStdString();
    // posix_spawn takes non-const char pointers, so the arguments live in std::string buffers that
    // can be passed that way.
    char* argv[] = { program.data(), command.data(), destination.data(), nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Ended by the test however it goes.
    struct Child
    {
        pid_t pid;
        int status = -1;
        bool ended = false;
        // Polls waitpid without blocking every 10 ms until the child has ended or the millisecond
        // counter reaches deadline.
        bool waitUntil (juce::uint32 deadline)
        {
            while (! ended && juce::Time::getMillisecondCounter() < deadline)
            {
                ended = ::waitpid (pid, &status, WNOHANG) == pid;
                if (! ended)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            return ended;
        }
        // Kills and reaps a child still running, so a failed assertion never leaves the tool
        // behind.
        ~Child()
        {
            if (! ended)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
        }
    } child{ pid };

    // Once the tool holds the log in memory it is redacting or compressing it.
    const auto residentBytes = [pid]
    {
        // Reads the resident size from Linux's /proc status file; VmRSS is given in kB, hence the
        // factor of 1024.
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue() * 1024;
    };
    const auto loaded = juce::Time::getMillisecondCounter() + 60000;
    // Waits up to 60 seconds for the tool's resident memory to reach 100 MiB, the log's size,
    // before signalling it.
    while (! child.waitUntil (0) && residentBytes() < 100 * 1024 * 1024 && juce::Time::getMillisecondCounter() < loaded)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_FALSE (child.ended) << "the tool ended before it was asked to";
    ::kill (pid, SIGTERM);

    ASSERT_TRUE (child.waitUntil (juce::Time::getMillisecondCounter() + 60000)) << "SIGTERM ignored";
    // A normal exit shows that the tool caught SIGTERM and stopped through its own stop flag
    // instead of being killed by the signal.
    ASSERT_TRUE (WIFEXITED (child.status)) << "ended by a signal, not by its own stop";
    EXPECT_EQ (WEXITSTATUS (child.status), 1);
    EXPECT_EQ (errors.loadFileAsString().trim(),
               "tavik-tool: Cannot write the support bundle " + out.getFullPathName() + ": stopped");
    EXPECT_FALSE (out.exists());
    // The pattern also matches the temporary file beside the destination, so a stop must remove
    // both.
    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFiles, "*.tar.gz*"), 0);
}
} // namespace varno::support
