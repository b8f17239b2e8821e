#pragma once

#include "base/ThreadSafety.h"
#include "fs2/Header.h"
#include "base/Md5.h"

#include <juce_core/juce_core.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace varno::transfer
{
/** What an extraction saw of one file while writing it: every byte from the file's first on, so
    that the integrity check need not read the file again. */
struct StreamedDigest
{
    /** The bytes that went into the file, from its first byte on. */
    juce::int64 bytes = 0;
    /** The MD5 digest of those bytes from fs2::Header::checksumStart on: what a container's header
        stores for its body. */
    std::array<juce::uint8, fs2::Header::checksumSize> bodyDigest{};
};

/** The streamed digests of the files an extraction wrote, by file. Only the files named when it
    is made are digested: those that will be checked. Filled by the extracting thread and read
    after the extraction returned; never used by two threads at once. */
class StreamedDigests
{
public:
    explicit StreamedDigests (const juce::Array<juce::File>& wantedFiles = {});

    bool wants (const juce::File& file) const;
    /** Drops what is known of `file`: it is being written again. */
    void forget (const juce::File& file);
    void record (const juce::File& file, const StreamedDigest& digest);
    /** The digest of the bytes last written to `file` in full, or nullptr. */
    const StreamedDigest* find (const juce::File& file) const;

private:
    // By full path; found in constant time, so that a job of a great many files costs time in
    // proportion to their number.
    std::unordered_set<juce::String> wanted;
    std::unordered_map<juce::String, StreamedDigest> digests;
};

/** The MD5 digest of the bytes one file receives from the header's end on, taken on a thread of
    its own while the writer goes on: `add` copies each block and hands it over, so the writer
    waits only when several MiB are still to be digested. Made, used and destroyed by one writing
    thread; the destructor waits for the digest thread to end. */
class BackgroundBodyDigest
{
public:
    BackgroundBodyDigest();
    ~BackgroundBodyDigest();
    BackgroundBodyDigest (const BackgroundBodyDigest&) = delete;
    BackgroundBodyDigest& operator= (const BackgroundBodyDigest&) = delete;

    /** Starts a new file: whatever was added before and not finished is dropped. */
    void begin();
    /** The file's next `size` bytes; copied before the call returns. */
    void add (const void* data, size_t size);
    /** Waits until every byte added since begin() is digested, and answers the count and the
        digest; nothing when the digest could not be computed. */
    std::optional<StreamedDigest> finish();

private:
    struct Block
    {
        std::vector<juce::uint8> bytes;
        size_t used = 0;
    };

    void digestBlocks() TAVIK_EXCLUDES (lock);
    void handOver() TAVIK_REQUIRES (lock);
    void waitUntilIdle (MutexLock& held) TAVIK_REQUIRES (lock);

    Mutex lock;
    std::condition_variable_any changed;
    // Blocks written by the writer and not yet digested; the digest thread takes them in order.
    std::deque<std::unique_ptr<Block>> pending TAVIK_GUARDED_BY (lock);
    // Blocks free for the writer, given back by the digest thread.
    std::vector<std::unique_ptr<Block>> spare TAVIK_GUARDED_BY (lock);
    int blocksMade TAVIK_GUARDED_BY (lock) = 0;
    bool digesting TAVIK_GUARDED_BY (lock) = false; // the digest thread holds a block
    bool quitting TAVIK_GUARDED_BY (lock) = false;

    // The writer's own.
    std::unique_ptr<Block> filling;
    juce::int64 bytesAdded = 0;

    // The digest thread's while it holds a block; the writer's while the thread is idle and
    // nothing is pending.
    Md5 md5;
    juce::int64 bytesDigested = 0;

    std::thread worker;
};
} // namespace varno::transfer
