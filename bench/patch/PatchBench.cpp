// bench_patch_update WORK SIZE_MIB RATE_MIB_PER_S
//
// Builds a sound bank of SIZE_MIB in WORK (one container of 4 MiB samples), a second version of it
// with about 1% changed (two samples recorded again, one added), the second version's RAR archive
// and the patch between the two. Then updates the installed first version to the second twice
// through the application's install pipeline, from a local HTTP server (paced to RATE_MIB_PER_S
// when above 0): once from the full archive, once by the patch. Prints bytes served and seconds of
// each, then their ratios. run.sh gives it a scratch folder and removes it afterwards.

#include "base/JsonReader.h"
#include "settings/AppSettings.h"
#include "fs2/AddOptions.h"
#include "fs2/ContentDigest.h"
#include "fs2/Directory.h"
#include "fs2/FileSystem.h"
#include "products/ProductOperations.h"
#include "fileserver/FileServer.h"

#include <juce_events/juce_events.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
using namespace varno;

// Bank sizes are rounded down to whole samples of this size, and main never goes below four
// samples.
constexpr int sampleMiB = 4;

// Ends the process with status 1 at once, so every step after a check may assume it succeeded.
void fail (const juce::String& message)
{
    std::cerr << "bench_patch_update: " << message << std::endl;
    std::exit (1);
}

// Writes seeded pseudo-random bytes in 1 MiB blocks (131072 eight-byte words), and the last block
// is cut to what remains. The same seed always gives the same bytes, so files differ only where
// seeds differ.
void writeNoise (const juce::File& file, juce::int64 bytes, std::uint64_t seed)
{
    file.getParentDirectory().createDirectory();
    std::mt19937_64 random (seed);
    std::vector<std::uint64_t> block (1 << 17);
    juce::FileOutputStream out (file);
    out.truncate();
    for (juce::int64 written = 0; written < bytes;)
    {
        for (auto& word : block)
            word = random();
        const auto n = std::min<juce::int64> (bytes - written, (juce::int64) (block.size() * sizeof (block[0])));
        if (! out.write (block.data(), (size_t) n))
            fail ("cannot write " + file.getFullPathName());
        written += n;
    }
}

void writeManifest (const juce::File& folder, const juce::String& version)
{
    // The manifest holds the XML's UTF-8 byte count as a 4-byte integer, followed by those bytes.
    // Only the content version differs between the two folders.
    const auto xml = "<Manifest><Main><ContentVersion>" + version + "</ContentVersion></Main></Manifest>";
    juce::MemoryOutputStream chunk;
    chunk.writeInt ((int) xml.getNumBytesAsUTF8());
    chunk.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    folder.getChildFile (".__manifest__.").replaceWithData (chunk.getData(), chunk.getDataSize());
}

void buildContainer (const juce::File& container, const juce::File& content)
{
    container.getParentDirectory().createDirectory();
    fs2::FileSystem fs (container, fs2::OpenMode::create);
    fs2::AddOptions options;
    options.recursive = true;
    if (! fs.isValid() || ! fs.getRootDirectory()->addFromDisk (content, options))
        fail ("cannot build " + container.getFullPathName());
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Receives the operations' messages to the page and keeps each "notify" payload as JSON text,
// which update reads to judge success.
class Page : public products::PageMessenger
{
public:
    void callRouter (const juce::var& message) override
    {
        if (message[0].toString() == "notify")
            notices.add (juce::JSON::toString (message[1], true));
    }
    juce::StringArray notices;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        fail ("usage: bench_patch_update WORK SIZE_MIB RATE_MIB_PER_S");
    const juce::File work (argv[1]);
    // A SIZE_MIB below 16, or one atoi cannot read (0), becomes 16, which is four samples.
    const int sizeMiB = std::max (sampleMiB * 4, atoi (argv[2]));
    const double rateMiB = atof (argv[3]);

    // Everything the application writes stays in the scratch folder.
    for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        setenv (name, work.getChildFile ("home").getChildFile (name).getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;
    // Any value of BENCH_LOG turns on info logging; otherwise only warnings are logged.
    spdlog::set_level (std::getenv ("BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);

    // The two versions: SIZE_MIB of 4 MiB samples; the second records 0.8% of them again and adds
    // a half-size sample, about 1% in all.
    std::cout << "building a " << sizeMiB << " MiB bank, its next version, its archive and the patch..." << std::endl;
    const auto first = work.getChildFile ("content-1.0.0"), second = work.getChildFile ("content-1.1.0");
    const int samples = sizeMiB / sampleMiB;
    // About 0.8% of the samples, and at least one. For example, 1024 MiB gives 256 samples and
    // lround(2.048) = 2 changed, while 16 MiB gives 4 samples and lround(0.032) = 0, raised to 1.
    const int changed = std::max (1, (int) std::lround (samples * 0.008));
    writeManifest ((first.createDirectory(), first), "1.0.0");
    writeManifest ((second.createDirectory(), second), "1.1.0");
    for (int i = 0; i < samples; ++i)
    {
        const auto name = "Samples/" + juce::String (i).paddedLeft ('0', 4) + ".wav";
        writeNoise (first.getChildFile (name), (juce::int64) sampleMiB << 20, (std::uint64_t) i);
        second.getChildFile (name).getParentDirectory().createDirectory();
        // The first `changed` samples get new seeds. Every other sample is a hard link to the
        // first version's file, so it has identical bytes with no second copy on disk.
        if (i < changed)
            writeNoise (second.getChildFile (name), (juce::int64) sampleMiB << 20, (std::uint64_t) i + 1000000);
        else if (::link (first.getChildFile (name).getFullPathName().toRawUTF8(),
                         second.getChildFile (name).getFullPathName().toRawUTF8())
                 != 0)
            fail ("cannot link " + name);
    }
    // The added sample is half a sample: 4 << 19 bytes, 2 MiB.
    writeNoise (second.getChildFile ("Samples/added.wav"), (juce::int64) sampleMiB << 19, 7);

    const auto original = work.getChildFile ("release-1.0.0/Bank.zyb");
    const auto next = work.getChildFile ("release-1.1.0/Bank.zyb");
    const auto served = work.getChildFile ("served");
    served.createDirectory();
    buildContainer (original, first);
    buildContainer (next, second);
    // This digest is sent with the patch and compared with the installed container after each
    // update.
    const auto digest = fs2::contentDigestOfFolder (second).value_or (juce::String());
    {
        fs2::FileSystem from (original, fs2::OpenMode::readOnly);
        // The patch runs from the first container to the second version's folder. The reading
        // FileSystem closes at the end of the block.
        if (! from.createPatch (second, served.getChildFile ("Bank-1.0.0-1.1.0.zybpatch")))
            fail ("cannot make the patch");
    }
    juce::ChildProcess rar;
    // rar stores (-m0) the second container without its path (-ep) and quietly (-idq). Reading all
    // its output waits for it to end before the exit code is checked.
    if (! rar.start (juce::StringArray{ "rar", "a", "-m0", "-ep", "-idq",
                                        served.getChildFile ("Bank-1.1.0.rar").getFullPathName(),
                                        next.getFullPathName() })
        || (rar.readAllProcessOutput(), rar.getExitCode() != 0))
        fail ("rar failed");
    // From here only the first container and the served files are needed, so the sources and the
    // second container are removed.
    first.deleteRecursively();
    second.deleteRecursively();
    next.deleteFile();
    const auto patchSize = served.getChildFile ("Bank-1.0.0-1.1.0.zybpatch").getSize();

    varno::FileServer server (served, "/files/");
    // RATE_MIB_PER_S in bytes per second. Zero is printed in the summary as unlimited.
    server.bytesPerSecond = static_cast<juce::int64> (rateMiB * 1048576.0);
    if (server.start() == 0)
        fail ("cannot start the local file server");
    Page page;
    auto options = settingsFileOptions();
    options.folderName = work.getChildFile ("settings").getFullPathName();
    juce::PropertiesFile properties (options);
    AppSettings settings (&properties);
    const auto installFolder = work.getChildFile ("install");
    settings.setInstallFolder (installFolder);
    settings.setTmpFolder (work.getChildFile ("tmp"));
    settings.setDirectDownload (true);
    auto operations = std::make_shared<products::ProductOperations> (page, settings);

    // One update from the installed first version; answers its seconds and the bytes served.
    const auto update = [&] (bool byPatch)
    {
        installFolder.createDirectory();
        // Each run copies the first container in afresh, so both updates start from the same
        // installed state.
        if (! original.copyFileTo (installFolder.getChildFile ("Bank.zyb")))
            fail ("cannot install the first version");
        // The copy is written out before the clock starts, so its write-back is not counted in the
        // timed update.
        sync();
        juce::String patches;
        // Only the patch run lists a patch from 1.0.0, with its URL, size and expected digest.
        // Both runs give the full archive as the file's link.
        if (byPatch)
            patches = ", \"patches\": [{\"from\": \"1.0.0\", \"link\": \""
                      + juce::String (server.url ("Bank-1.0.0-1.1.0.zybpatch"))
                      + "\", \"size\": " + juce::String (patchSize) + ", \"digest\": \"" + digest + "\"}]";
        const auto product = "{\"type\": \"sound\", \"id\": 1, \"name\": \"Bank\", \"version\": \"1.1.0\", \"files\": "
                             "[{\"name\": \"Bank.zyb\", \"size\": "
                             + juce::String (original.getSize()) + ", \"link\": \""
                             + juce::String (server.url ("Bank-1.1.0.rar")) + "\"" + patches + "}]}";
        // Notices and the served-byte counter are reset, so what this run returns is its own.
        page.notices.clear();
        server.bytesServed = 0;
        const auto start = std::chrono::steady_clock::now();
        operations->clientDownload (readJson (product));
        // Jobs progress through the message loop, which is pumped in 5 ms slices until none is
        // left.
        while (operations->hasJobs())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto seconds = secondsSince (start);
        // Success needs exactly one notice, and it must mention installSuccess; anything else ends
        // the run with every notice printed.
        if (page.notices.size() != 1 || ! page.notices[0].contains ("installSuccess"))
            fail ("the update failed: " + page.notices.joinIntoString ("\n"));
        // Bytes and seconds alone prove nothing, so the installed container's digest must match
        // the second version's.
        if (fs2::contentDigestOfContainer (installFolder.getChildFile ("Bank.zyb")) != digest)
            fail ("the updated container does not have the second version's content");
        return std::pair{ seconds, server.bytesServed.load() };
    };

    std::cout << "updating from the full archive..." << std::endl;
    const auto [fullSeconds, fullBytes] = update (false);
    std::cout << "updating by the patch..." << std::endl;
    const auto [patchSeconds, patchBytes] = update (true);
    operations->close();

    const auto mib = [] (juce::int64 bytes) { return (double) bytes / 1048576.0; };
    std::printf ("bank %d MiB, %d of %d samples changed and one added; server rate %s\n", sizeMiB, changed, samples,
                 rateMiB > 0 ? (juce::String (rateMiB) + " MiB/s").toRawUTF8() : "unlimited");
    std::printf ("full update   %9.1f MiB %8.2f s\n", mib (fullBytes), fullSeconds);
    std::printf ("patch update  %9.1f MiB %8.2f s\n", mib (patchBytes), patchSeconds);
    // Patch bytes over full bytes: for example, 30 MiB against 600 MiB gives 0.05.
    std::printf ("bytes ratio %.4f (goal < 0.05)\n", (double) patchBytes / (double) fullBytes);
    std::printf ("time ratio  %.4f (goal < 0.10)\n", patchSeconds / fullSeconds);
    return 0;
}
