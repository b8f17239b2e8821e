/*
 * Gives product tests a fixture: a scratch folder with its own settings, a local file server for
 * archives, hooks that record what the operations ask of the app, and a page-style way to call
 * product functions. It also makes test data: sound-bank containers with a digest header, RAR
 * archives of them, .torrent files and the JSON product objects that point at the served archives.
 * restart builds the ProductOperations over the fixture's settings and hooks, and it can be called
 * again to act as a fresh session. The destructor cancels jobs and waits for workers before the
 * members go.
 */
#include "products/test/ProductFixture.h"

#include "base/JsonReader.h"
#include "testing/RarArchiver.h"

#include <juce_cryptography/juce_cryptography.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

namespace varno::products::testing
{
// A given seed always produces the same body. The result is 24 head bytes plus the body: four
// letters, four more bytes, then the 16-byte MD5 of the body. For example, bodySize 4000 gives
// 4024 bytes.
std::string containerBytes (int bodySize, int seed)
{
    std::string body (static_cast<size_t> (bodySize), '\0');
    juce::Random random (seed);
    for (auto& byte : body)
        byte = static_cast<char> (random.nextInt (256));
    const juce::MD5 digest (body.data(), body.size());
    std::string bytes = "ZYB2";
    bytes += std::string ("\x03\0\0\0", 4);
    bytes.append (reinterpret_cast<const char*> (digest.getChecksumDataArray()), 16);
    return bytes + body;
}

::testing::AssertionResult makeRar (const juce::File& archive, const juce::Array<juce::File>& files)
{
    archive.getParentDirectory().createDirectory();
    // The old archive is removed first, so rar "a" makes a new archive instead of adding to the
    // old one.
    archive.deleteFile();
    // -ep leaves folder paths out of the stored names, -m0 stores the files uncompressed, and -idq
    // keeps rar quiet.
    juce::StringArray arguments{ "a", "-ep", "-m0", "-idq", archive.getFullPathName() };
    for (const auto& file : files)
        arguments.add (file.getFullPathName());
    return varno::testing::runRar (arguments);
}

void makeTorrent (const juce::File& content, const juce::File& torrentFile, const std::string& seedLink)
{
    lt::file_storage storage;
    lt::add_files (storage, content.getFullPathName().toStdString());
    lt::create_torrent maker (storage);
    maker.add_url_seed (seedLink);
    // The files were added by their path under content's parent folder, so the piece hashes are
    // read relative to that parent.
    lt::set_piece_hashes (maker, content.getParentDirectory().getFullPathName().toStdString());
    std::vector<char> encoded;
    lt::bencode (std::back_inserter (encoded), maker.generate());
    varno::testing::writeBytes (torrentFile, std::string (encoded.begin(), encoded.end()));
}

ProductFixture::ProductFixture()
{
    // The served folder is created before the file server starts on it.
    served.createDirectory();
    auto options = settingsFileOptions();
    options.folderName = (scratch / "settings").getFullPathName();
    // properties is declared before settings, so it is built first and destroyed last; settings
    // only holds a raw pointer to it.
    properties = std::make_unique<juce::PropertiesFile> (options);
    settings = std::make_unique<AppSettings> (properties.get());
    settings->setInstallFolder (installFolder);
    settings->setTmpFolder (tmpFolder);
    settings->setDirectDownload (true);
    files = std::make_unique<varno::FileServer> (served, "/files/");
    files->start();
    restart();
}

ProductFixture::~ProductFixture()
{
    // The next test makes folders of the same names afresh: what this one's listings recorded of
    // them would make them look like folders whose drive went away.
    for (const auto& folder : settings->getLibraryFolders())
        installed::forgetFolderIndex (folder);
    if (ops != nullptr)
    {
        // Every job is told to cancel, then the fixture waits up to 10 s for the job table to
        // empty before closing ops.
        for (const auto& job : ops->getJobTable().snapshot())
            job->state.cancel();
        waitUntilIdle (10000);
        ops->close();
        // A worker that outlives its test would post its end into the message queue while the
        // test program tears it down.
        EXPECT_TRUE (
            varno::testing::runMessageLoopUntil ([this] { return ! ops->getRunner().hasRunningWorkers(); }, 10000))
            << "a worker outlived its test";
    }
}

void ProductFixture::restart()
{
    // The old operations are closed before new ones take their place over the same settings and
    // page.
    if (ops != nullptr)
        ops->close();
    ProductHooks hooks;
    hooks.bytesFreeOnVolume = [this] (const juce::File& folder)
    { return realFreeSpace ? folder.getBytesFreeOnVolume() : freeBytes.load(); };
    hooks.quitApplication = [this] { ++quitRequests; };
    hooks.revealToUser = [this] (const juce::File& file) { revealed.add (file); };
    hooks.runningVersion = "3.0.15";
    hooks.enteringStage = [this] (const Job& job)
    {
        // onStage is read each time the hook fires, so the fixture and each restart go through the
        // test's current callback.
        if (onStage)
            onStage (job);
    };
    ops = std::make_shared<ProductOperations> (page, *settings, hooks);
}

void ProductFixture::serveArchive (const std::string& archiveName, const juce::StringArray& names, int bodySize,
                                   const juce::StringArray& damaged, int firstSeed)
{
    const auto source = scratch / ("source-" + juce::String (archiveName));
    juce::Array<juce::File> containers;
    int seed = firstSeed;
    for (const auto& name : names)
    {
        auto bytes = containerBytes (bodySize, seed++);
        // Index 100 lies past the 24-byte head, so it flips body byte 76 after the digest was
        // taken, which makes the digest check fail. The body must be at least 77 bytes.
        if (damaged.contains (name))
            bytes[100] = static_cast<char> (bytes[100] ^ 0x40);
        varno::testing::writeBytes (source.getChildFile (name), bytes);
        containers.add (source.getChildFile (name));
    }
    ASSERT_TRUE (makeRar (served.getChildFile (juce::String (archiveName)), containers));
}

juce::var ProductFixture::call (const juce::String& function, const juce::String& argumentJson)
{
    // What the page bridge (web/PageBridge) does with a product page function, which this folder
    // cannot reach: a failure goes to the page as unknownError "JSON: <function>: <text>" and the
    // answer is null.
    using Handler = juce::var (ProductOperations::*) (const juce::var&);
    static const std::pair<const char*, Handler> handlers[] = {
        { "clientProducts", &ProductOperations::clientProducts },
        { "clientDownload", &ProductOperations::clientDownload },
        { "clientVerify", &ProductOperations::clientVerify },
        { "clientResume", &ProductOperations::clientResume },
        { "clientPause", &ProductOperations::clientPause },
        { "clientCancel", &ProductOperations::clientCancel },
        { "clientDelete", &ProductOperations::clientDelete },
    };
    // The argument is parsed once; the function name is then matched in the table in order.
    const auto argument = readJson (argumentJson);
    for (const auto& [name, handler] : handlers)
    {
        if (function != name)
            continue;
        try
        {
            return ((*ops).*handler) (argument);
        }
        catch (const std::exception& e)
        {
            // Only std::exception is caught; the error reaches the page as a notification and the
            // caller gets a void var.
            ops->getNotifications().notifyUnknownError ("JSON: " + function + ": " + juce::String::fromUTF8 (e.what()));
            return {};
        }
    }
    ADD_FAILURE() << "no product page function " << function;
    return {};
}

std::function<void (const Job&)> ProductFixture::holdOnceAt (JobStatus stage)
{
    // The flag is shared by every copy of the returned function, and exchange gives back its old
    // value, so only the first job to reach stage is held; later ones pass straight through.
    auto held = std::make_shared<std::atomic<bool>> (false);
    return [stage, held] (const Job& job)
    {
        if (job.getStatus() != stage || held->exchange (true))
            return;
        // This blocks the job's worker thread, polling every 5 ms, until a pause, a cancel or the
        // fixture's end asks the job to stop.
        while (! job.stopRequested())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    };
}

bool ProductFixture::waitUntilIdle (int timeoutMs)
{
    return waitFor ([this] { return ! ops->hasJobs(); }, timeoutMs);
}

bool ProductFixture::waitFor (std::function<bool()> done, int timeoutMs)
{
    // The message loop keeps running while it waits, so anything posted to the message thread is
    // handled before done is checked again.
    return varno::testing::runMessageLoopUntil (std::move (done), timeoutMs);
}

juce::String ProductFixture::soundBank (juce::int64 id, const juce::String& name, const juce::StringArray& names,
                                        const std::string& archiveName, juce::int64 sizeEach,
                                        const std::string& torrentLink)
{
    juce::Array<juce::var> entries;
    for (int i = 0; i < names.size(); ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", names[i]);
        entry->setProperty ("size", sizeEach);
        // Only the first file entry carries the download link and torrent, because all the files
        // come from the one archive. For names {A, B}, only A gets link and torrent, and both get
        // size sizeEach.
        if (i == 0)
        {
            entry->setProperty ("link", juce::String (files->url (archiveName)));
            entry->setProperty ("torrent", juce::String (torrentLink));
        }
        entries.add (juce::var (entry));
    }
    auto* product = new juce::DynamicObject();
    product->setProperty ("type", "sound");
    product->setProperty ("id", id);
    product->setProperty ("name", name);
    product->setProperty ("version", "1.0.0");
    product->setProperty ("files", entries);
    // The true argument writes the JSON on one line.
    return juce::JSON::toString (juce::var (product), true);
}
} // namespace varno::products::testing
