// Each container operation beside the same work done on the disk with plain file I/O:
//   Find:  looking a name up in a directory of 100,000 entries (B+-tree find / stat(2)).
//   List:  walking all 100,000 names of that directory (leaf chain / readdir(3)).
//   Read:  reading a 256 MiB plain file in 1 MiB blocks (varno::fs2::InputStream / read(2)).
// The data is made in $TMPDIR when a benchmark first needs it (about 600 MB in all) and removed at
// the end. Parts can be chosen with --benchmark_filter, for example --benchmark_filter='Find|Stat'.

#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno::fs2;

namespace
{
constexpr int entryCount = 100000;
constexpr juce::int64 bigSize = 256LL << 20;
constexpr int blockSize = 1 << 20;

juce::String entryName (int i)
{
    return "sample-" + juce::String (i * 7919 % entryCount).paddedLeft ('0', 6) + ".wav";
}

/** A random 256 MiB source that never holds more than one block in memory. */
class PatternStream : public juce::InputStream
{
public:
    juce::int64 getTotalLength() override { return bigSize; }
    bool isExhausted() override { return position >= bigSize; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    int read (void* buffer, int n) override
    {
        n = (int) std::min<juce::int64> (n, bigSize - position);
        auto* bytes = static_cast<juce::uint8*> (buffer);
        for (int i = 0; i < n; ++i)
            bytes[i] = (juce::uint8) ((position + i) * 2654435761u >> 13);
        position += n;
        return n;
    }

private:
    juce::int64 position = 0;
};

/** A scratch folder in $TMPDIR, removed at the end of the run. */
struct Scratch
{
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fs2-bench", "");

    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
};

juce::File scratch (const juce::String& name)
{
    static Scratch s;
    return s.folder.getChildFile (name);
}

/** A container directory of 100,000 entries and a disk folder with as many empty files, both
    looked through once so that the lookups run warm on both sides. */
struct Entries
{
    juce::File container = scratch ("entries.zyb");
    juce::File diskFolder = scratch ("entries");
    std::unique_ptr<FileSystem> fs;
    Handle<Directory> directory;

    Entries()
    {
        {
            FileSystem writer (container, OpenMode::create);
            auto made = writer.createDirectory ("/entries");
            for (int i = 0; i < entryCount; ++i)
                made->insert (Handle<INode> (writer.makeFileRef (entryName (i), -1, 0, 0)));
        }

        diskFolder.createDirectory();
        struct stat info;
        for (int i = 0; i < entryCount; ++i)
        {
            const auto path = diskFolder.getChildFile (entryName (i)).getFullPathName();
            ::close (::open (path.toRawUTF8(), O_CREAT | O_WRONLY, 0644));
            ::stat (path.toRawUTF8(), &info);
        }

        fs = std::make_unique<FileSystem> (container, OpenMode::readOnly);
        directory = Handle<Directory> (fs->getINode ("/entries"));
        for (int i = 0; i < entryCount; ++i)
            directory->find (entryName (i));
    }

    ~Entries()
    {
        directory.release();
        fs.reset();
    }
};

Entries& entries()
{
    static Entries e;
    return e;
}

/** The same 256 MiB of data as a plain file in a container and as a disk file. */
struct BigFile
{
    juce::File container = scratch ("big.zyb");
    juce::File diskBig = scratch ("big.bin");
    std::unique_ptr<FileSystem> fs;

    BigFile()
    {
        {
            FileSystem writer (container, OpenMode::create);
            PatternStream big;
            writer.createFile ("/big.bin", bigSize, big, 0);
        }

        juce::FileOutputStream out (diskBig);
        PatternStream big;
        out.writeFromInputStream (big, -1);
        out.flush();
        fs = std::make_unique<FileSystem> (container, OpenMode::readOnly);
    }
};

BigFile& bigFile()
{
    static BigFile b;
    return b;
}

void ContainerFind (benchmark::State& state)
{
    auto& directory = entries().directory;
    std::mt19937 random (1);
    for (auto _ : state)
        benchmark::DoNotOptimize (directory->find (entryName ((int) (random() % entryCount))).getId());
}

void DiskStat (benchmark::State& state)
{
    const auto base = entries().diskFolder.getFullPathName() + "/";
    std::mt19937 random (1);
    struct stat info;
    for (auto _ : state)
        benchmark::DoNotOptimize (::stat ((base + entryName ((int) (random() % entryCount))).toRawUTF8(), &info));
}

void ContainerList (benchmark::State& state)
{
    auto& directory = entries().directory;
    for (auto _ : state)
    {
        size_t n = 0;
        for (auto it = directory->begin(), end = directory->end(); it != end; ++it)
            n += (size_t) it->key.length();
        benchmark::DoNotOptimize (n);
    }
    state.SetItemsProcessed (state.iterations() * entryCount);
}

void DiskList (benchmark::State& state)
{
    for (auto _ : state)
    {
        size_t n = 0;
        auto* dir = ::opendir (entries().diskFolder.getFullPathName().toRawUTF8());
        while (auto* entry = ::readdir (dir))
            n += strlen (entry->d_name);
        ::closedir (dir);
        benchmark::DoNotOptimize (n);
    }
    state.SetItemsProcessed (state.iterations() * entryCount);
}

void ContainerRead (benchmark::State& state)
{
    auto file = Handle<File> (bigFile().fs->getINode ("/big.bin"));
    std::vector<char> buffer (blockSize);
    for (auto _ : state)
    {
        auto in = file->createInputStream();
        juce::int64 total = 0;
        while (auto n = in->read (buffer.data(), blockSize))
            total += n;
        benchmark::DoNotOptimize (total);
    }
    state.SetBytesProcessed (state.iterations() * bigSize);
}

void DiskRead (benchmark::State& state)
{
    std::vector<char> buffer (blockSize);
    for (auto _ : state)
    {
        const auto fd = ::open (bigFile().diskBig.getFullPathName().toRawUTF8(), O_RDONLY);
        juce::int64 total = 0;
        while (auto n = ::read (fd, buffer.data(), blockSize))
        {
            if (n < 0)
                break;
            total += n;
        }
        ::close (fd);
        benchmark::DoNotOptimize (total);
    }
    state.SetBytesProcessed (state.iterations() * bigSize);
}
} // namespace

BENCHMARK (ContainerFind);
BENCHMARK (DiskStat);
BENCHMARK (ContainerList)->Unit (benchmark::kMillisecond);
BENCHMARK (DiskList)->Unit (benchmark::kMillisecond);
BENCHMARK (ContainerRead)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
BENCHMARK (DiskRead)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();

BENCHMARK_MAIN();
