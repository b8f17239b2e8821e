/*
 * Computes the MD5 of each extracted file's body while the file is being written, and keeps the
 * results by full path for the later integrity check. StreamedDigests is a plain map, filled only
 * for the paths named when it is made, and used by one thread at a time. BackgroundBodyDigest
 * copies the writer's bytes into pooled 1 MiB blocks and queues them. A worker thread, started in
 * the constructor, takes the blocks in order, digests the part past the header, and returns each
 * block to the spare pool. The writer calls begin, then add any number of times, then finish;
 * calling begin again abandons a file midway.
 */
#include "transfer/StreamedDigest.h"

#include <algorithm>
#include <cstring>

namespace varno::transfer
{
namespace
{
// Blocks of 1 MiB, at most 8 of them in flight: large enough that handing one over costs nothing
// beside digesting it, small enough that the writer is never far ahead.
constexpr size_t blockSize = 1 << 20;
// Once every block made is in use, add waits on changed until the worker gives one back, so at
// most 8 MiB is buffered ahead of the digest.
constexpr int mostBlocks = 8;

juce::String keyOf (const juce::File& file)
{
    return file.getFullPathName();
}
} // namespace

//==============================================================================
StreamedDigests::StreamedDigests (const juce::Array<juce::File>& wantedFiles)
{
    wanted.reserve (static_cast<size_t> (wantedFiles.size()));
    for (const auto& file : wantedFiles)
        wanted.insert (keyOf (file));
}

bool StreamedDigests::wants (const juce::File& file) const
{
    return wanted.count (keyOf (file)) != 0;
}

void StreamedDigests::forget (const juce::File& file)
{
    digests.erase (keyOf (file));
}

void StreamedDigests::record (const juce::File& file, const StreamedDigest& digest)
{
    // Replaces any earlier digest of the same path.
    digests[keyOf (file)] = digest;
}

const StreamedDigest* StreamedDigests::find (const juce::File& file) const
{
    const auto found = digests.find (keyOf (file));
    return found != digests.end() ? &found->second : nullptr;
}

//==============================================================================
BackgroundBodyDigest::BackgroundBodyDigest() : worker ([this] { digestBlocks(); }) {}

BackgroundBodyDigest::~BackgroundBodyDigest()
{
    {
        // quitting is set under the lock so that the worker cannot test its predicate and go to
        // sleep between the set and the notify.
        const MutexLock held (lock);
        quitting = true;
    }
    changed.notify_all();
    worker.join();
}

void BackgroundBodyDigest::begin()
{
    MutexLock held (lock);
    // The queued blocks of an abandoned file go back unread. The block being digested is waited
    // for before md5 and bytesDigested are reset, since the worker owns them while it holds a
    // block.
    for (auto& block : pending)
        spare.push_back (std::move (block));
    pending.clear();
    waitUntilIdle (held);
    if (filling != nullptr)
        filling->used = 0;
    bytesAdded = 0;
    bytesDigested = 0;
    md5.reset();
}

void BackgroundBodyDigest::add (const void* data, size_t size)
{
    const auto* from = static_cast<const juce::uint8*> (data);
    bytesAdded += static_cast<juce::int64> (size);
    while (size > 0)
    {
        if (filling == nullptr)
        {
            MutexLock held (lock);
            // A new block is made only when none is spare and fewer than mostBlocks exist;
            // otherwise the wait blocks until the worker returns one.
            if (spare.empty() && blocksMade < mostBlocks)
            {
                ++blocksMade;
                spare.push_back (std::make_unique<Block>());
                spare.back()->bytes.resize (blockSize);
            }
            held.wait (changed, [this]() TAVIK_REQUIRES (lock) { return ! spare.empty(); });
            filling = std::move (spare.back());
            spare.pop_back();
            filling->used = 0;
        }
        // For example, with a 1 MiB block holding 1,048,000 bytes, an add of 5,000 bytes copies
        // 576, hands the block over, then takes another block for the remaining 4,424.
        const auto part = std::min (size, filling->bytes.size() - filling->used);
        std::memcpy (filling->bytes.data() + filling->used, from, part);
        filling->used += part;
        from += part;
        size -= part;
        if (filling->used == filling->bytes.size())
        {
            const MutexLock held (lock);
            handOver();
        }
    }
}

std::optional<StreamedDigest> BackgroundBodyDigest::finish()
{
    MutexLock held (lock);
    // A partly filled last block is queued too; the idle wait then ensures the worker has digested
    // everything.
    if (filling != nullptr && filling->used > 0)
        handOver();
    waitUntilIdle (held);

    StreamedDigest result;
    result.bytes = bytesAdded;
    const auto digest = md5.finish();
    std::copy (digest.begin(), digest.end(), result.bodyDigest.begin());
    // The digest counts only if md5 reports success and every added byte passed through the
    // worker.
    const bool complete = md5.ok() && bytesDigested == bytesAdded;
    md5.reset();
    if (! complete)
        return std::nullopt;
    return result;
}

void BackgroundBodyDigest::handOver()
{
    pending.push_back (std::move (filling));
    changed.notify_all();
}

void BackgroundBodyDigest::waitUntilIdle (MutexLock& held)
{
    held.wait (changed, [this]() TAVIK_REQUIRES (lock) { return pending.empty() && ! digesting; });
}

void BackgroundBodyDigest::digestBlocks()
{
    MutexLock held (lock);
    for (;;)
    {
        held.wait (changed, [this]() TAVIK_REQUIRES (lock) { return quitting || ! pending.empty(); });
        if (quitting)
            return;
        auto block = std::move (pending.front());
        pending.pop_front();
        digesting = true;
        // The lock is released while digesting so that the writer can keep filling and handing
        // over blocks.
        held.unlock();

        // The header, in the file's first bytes, is not part of the body.
        const auto headerLeft = static_cast<size_t> (std::clamp<juce::int64> (
            fs2::Header::checksumStart - bytesDigested, 0, static_cast<juce::int64> (block->used)));
        md5.update (block->bytes.data() + headerLeft, block->used - headerLeft);
        // Header bytes are counted too, so that finish can compare this total with bytesAdded.
        bytesDigested += static_cast<juce::int64> (block->used);

        held.lock();
        block->used = 0;
        spare.push_back (std::move (block));
        digesting = false;
        changed.notify_all();
    }
}
} // namespace varno::transfer
