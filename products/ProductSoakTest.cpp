// A long run kept out of the default test run. Run it with:
//   build/products/products_tests --gtest_also_run_disabled_tests --gtest_filter='*ProductSoak*'
// TAVIK_SOAK_BANKS, TAVIK_SOAK_MIB and TAVIK_SOAK_ACTIONS change its size (8, 200, 50).

#include "products/test/ProductFixture.h"
#include "transfer/IntegrityCheck.h"

#include <juce_cryptography/juce_cryptography.h>

#include <random>

namespace varno::products::testing
{
namespace
{
// Reads an integer from the environment variable `name`; when it is unset, the fallback is turned
// into text and parsed back.
int setting (const char* name, int fallback)
{
    return juce::SystemStats::getEnvironmentVariable (name, juce::String (fallback)).getIntValue();
}

/** Writes a container whose body is `bodySize` pseudo-random bytes, without holding it in memory
    twice. */
void writeContainer (const juce::File& file, juce::int64 bodySize, std::uint64_t seed)
{
    // Each bank gets its own seed, so each bank has its own body and a rerun writes the same
    // bytes. The loop fills the block 8 bytes at a time.
    std::mt19937_64 random (seed);
    juce::MemoryBlock body (static_cast<size_t> (bodySize));
    auto* words = static_cast<std::uint64_t*> (body.getData());
    for (size_t i = 0; i < body.getSize() / 8; ++i)
        words[i] = random();
    // The digest is taken before anything is written, because it goes in the file ahead of the
    // body.
    const juce::MD5 digest (body.getData(), body.getSize());
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    // A juce::FileOutputStream appends to an existing file. Rewinding and truncating makes a rerun
    // overwrite an earlier container instead of growing it.
    out.setPosition (0);
    out.truncate();
    // The container is the fixed 8-byte header, then the 16-byte digest, then the body.
    out.write ("ZYB2\x03\0\0\0", 8);
    out.write (digest.getChecksumDataArray(), 16);
    out.write (body.getData(), body.getSize());
}
} // namespace

class ProductSoak : public ProductFixture
{};

TEST_F (ProductSoak, DISABLED_BanksInstalledAtOnceWithRandomPausesResumesAndCancels)
{
    const int banks = setting ("TAVIK_SOAK_BANKS", 8);
    const int mebibytes = setting ("TAVIK_SOAK_MIB", 200);
    const int actions = setting ("TAVIK_SOAK_ACTIONS", 50);

    juce::StringArray products;
    for (int i = 0; i < banks; ++i)
    {
        const auto name = "Soak" + juce::String (i);
        const auto container = (scratch / "source").getChildFile (name + ".zyb");
        // The size is widened to 64 bits before the shift. 200 MiB is 209715200 bytes, and a value
        // of 2048 or more would overflow an int.
        writeContainer (container, juce::int64 (mebibytes) << 20, static_cast<std::uint64_t> (i + 1));
        ASSERT_TRUE (makeRar (served.getChildFile (name + ".rar"), { container }));
        // Only the archive is served, so the source copy is removed and scratch space holds one
        // copy of each bank.
        container.deleteFile();
        // Product ids start at 100, so bank i is product 100 + i. The action loop relies on this
        // when it turns a bank index into an id.
        products.add (
            soundBank (100 + i, name, { name + ".zyb" }, (name + ".rar").toStdString(), juce::int64 (mebibytes) << 20));
    }

    // Every download is started before any action, so the jobs run at the same time.
    for (const auto& product : products)
        call ("clientDownload", product);

    // A fixed seed makes every run choose the same waits, banks and actions.
    std::mt19937 random (20261213);
    int pauses = 0, resumes = 0, cancels = 0;
    for (int i = 0; i < actions; ++i)
    {
        // The predicate is never true, so this waits its full timeout: a pause of 100 to 499 ms
        // between actions.
        waitFor ([] { return false; }, 100 + static_cast<int> (random() % 400));
        const int bank = static_cast<int> (random() % static_cast<unsigned> (banks));
        const auto id = juce::String (100 + bank);
        // Each action is pause, resume or cancel with equal odds. An action may land on a job that
        // is finished, paused or already cancelled; only the counts are kept.
        switch (random() % 3)
        {
            case 0:
                call ("clientPause", id);
                ++pauses;
                break;
            case 1:
                call ("clientResume", id);
                ++resumes;
                break;
            default:
                call ("clientCancel", id);
                ++cancels;
                // Half of the cancels are followed by a new download of the same bank.
                if (random() % 2 == 0)
                {
                    // Start it again once the cancelled job has gone: two jobs of one product would
                    // share one temporary file.
                    waitFor ([&] { return ! ops->getJobTable().isProductInProgress (100 + bank); }, 10000);
                    call ("clientDownload", products[bank]);
                }
                break;
        }
    }

    // Let everything still paused run to its end.
    for (int round = 0; ops->hasJobs() && round < 600; ++round)
    {
        // Only paused jobs with no worker are resumed, so a job still winding down is left alone.
        // There are at most 600 rounds of 500 ms, about five minutes.
        for (const auto& job : ops->getJobTable().snapshot())
            if (job->isPaused() && ! job->state.hasWorker())
                call ("clientResume", juce::String (job->productId));
        waitFor ([] { return false; }, 500);
    }
    ASSERT_FALSE (ops->hasJobs());

    int installed = 0;
    for (int i = 0; i < banks; ++i)
    {
        const auto container = installFolder.getChildFile ("Soak" + juce::String (i) + ".zyb");
        // A bank that was cancelled and not started again has no container, so only installed
        // banks are counted and checked.
        if (! container.existsAsFile())
            continue;
        ++installed;
        // The stop flag is never set, so the check reads the whole file; progress and speed are
        // outputs only.
        std::atomic<bool> stop{ false };
        std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
        EXPECT_EQ (transfer::checkContainerIntegrity (container, stop, progress, speed),
                   transfer::IntegrityOutcome::intact)
            << container.getFullPathName();
    }
    const auto temporary = tmpFolder.getChildFile ("VarnoTavikTempFolder");
    // Cancels and restarts must leave no temporary file or folder behind.
    EXPECT_EQ (temporary.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // No notification may contain the word "Error".
    for (const auto& message : page.notifications())
        EXPECT_EQ (message.find ("Error"), std::string::npos) << message;
    std::cout << "soak: " << banks << " banks of " << mebibytes << " MiB, " << pauses << " pauses, " << resumes
              << " resumes, " << cancels << " cancels; " << installed << " installed, " << page.notifications().size()
              << " notifications\n";
}
} // namespace varno::products::testing
