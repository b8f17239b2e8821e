// bench_fs2_scaling N...
// How the cost of the container's directory operations grows with the number of entries: for each
// N, a new container gets one directory of N empty file entries (inserted in a scattered order),
// and closed; opened again for reading, the entries are each looked up and listed in one walk;
// opened for writing, they are each removed.
// Prints one line per N:
//   N  insert_us  find_us  list_us  remove_us  bytes_per_entry
// with the microseconds per entry of each operation (wall clock) and the container's size after
// the inserts divided by N. The containers live in $TMPDIR and are removed at once.

#include "fs2/Directory.h"
#include "fs2/FileSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace varno::fs2;

namespace
{
using Clock = std::chrono::steady_clock;

double microsecondsPerEntry (Clock::time_point start, long long count)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - start).count() / static_cast<double> (count);
}

// A scattered order of 0 .. count - 1 (a multiplier prime to every count used here).
long long scattered (long long i, long long count)
{
    return (i * 7919) % count;
}

juce::String entryName (long long i)
{
    return "sample-" + juce::String (i).paddedLeft ('0', 7) + ".wav";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: bench_fs2_scaling N...\n");
        return 2;
    }
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fs2-scaling", "");
    folder.createDirectory();
    std::printf ("%10s %10s %10s %10s %10s %16s\n", "entries", "insert_us", "find_us", "list_us", "remove_us",
                 "bytes_per_entry");
    for (int a = 1; a < argc; ++a)
    {
        const long long count = std::atoll (argv[a]);
        if (count <= 0 || count % 7919 == 0)
            continue;
        const auto container = folder.getChildFile ("scaling.zyb");
        container.deleteFile();
        double insertUs = 0, findUs = 0, listUs = 0, removeUs = 0;
        {
            FileSystem fs (container, OpenMode::create);
            auto directory = fs.createDirectory ("/entries");
            const auto start = Clock::now();
            for (long long i = 0; i < count; ++i)
                directory->insert (Handle<INode> (fs.makeFileRef (entryName (scattered (i, count)), -1, 0, 0)));
            insertUs = microsecondsPerEntry (start, count);
        }
        // Written out when the container closed: its size is what the entries cost on disk.
        const auto bytesPerEntry = static_cast<double> (container.getSize()) / static_cast<double> (count);
        {
            // Looked up and listed as a player does: the container opened for reading.
            FileSystem fs (container, OpenMode::readOnly);
            auto directory = Handle<Directory> (fs.getINode ("/entries"));

            long long found = 0;
            auto start = Clock::now();
            for (long long i = 0; i < count; ++i)
                found += directory->find (entryName (scattered (count - 1 - i, count))).isNull() ? 0 : 1;
            findUs = microsecondsPerEntry (start, count);

            long long listed = 0;
            start = Clock::now();
            for (auto it = directory->begin(), last = directory->end(); it != last; ++it)
                ++listed;
            listUs = microsecondsPerEntry (start, count);
            if (found != count || listed != count)
                std::fprintf (stderr, "N=%lld: found %lld, listed %lld\n", count, found, listed);
        }
        {
            FileSystem fs (container, OpenMode::readWrite);
            auto directory = Handle<Directory> (fs.getINode ("/entries"));

            const auto start = Clock::now();
            for (long long i = 0; i < count; ++i)
                directory->remove (entryName (scattered ((i + count / 2) % count, count)));
            removeUs = microsecondsPerEntry (start, count);
        }
        std::printf ("%10lld %10.3f %10.3f %10.3f %10.3f %16.1f\n", count, insertUs, findUs, listUs, removeUs,
                     bytesPerEntry);
        std::fflush (stdout);
        container.deleteFile();
    }
    folder.deleteRecursively();
    return 0;
}
