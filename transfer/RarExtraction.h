#pragma once

#include "transfer/DescribeSize.h"
#include "transfer/StreamedDigest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace varno::transfer
{
/** RAR archives through the UnRAR library, on a job's worker thread. Failures are thrown as
    std::runtime_error whose text begins "RAR: " and carries the library's error name and code and
    the archive's path. */

/** The sum of the unpacked sizes of every entry of `archive` (all volumes of a multi-volume
    archive) that extractRar writes: earlier versions of a file kept in the archive are left out. A
    sum (or a declared size) past the int64 range is that range's largest value, never less. Throws "RAR: Cannot
   open file: <path>", "RAR: Header Error: <name> <code> computing size: <path>" or "RAR: Process Error: <name> <code>
   computing size: <path>". */
juce::int64 getRarUnpackedSize (const juce::File& archive);

/** Extracts every entry of `archive` into `destinationFolder`, writing progress (0 to 1 of the
    unpacked size) and speed (bytes per second since the call began). Returns normally when every
    entry was extracted or when `stopRequested` ended the extraction (the caller tells them apart by
    the flag); entries already written stay on disk. Extracted files and folders are made writable by
    their owner (never by group or others beyond what the process's creation mask allows) and get
    the current time as their modification time.
    No entry is written outside `destinationFolder`: an entry whose name is absolute or has an
    empty, "." or ".." component, or a link whose target is, fails the extraction before anything
    of it is written. A leading "~" is an ordinary name. Links stored the older way (their target
    kept as the entry's data) are judged by that target like any other link. Only the current
    version of a file is extracted; earlier versions kept in the archive ("name;2") are skipped. Encrypted entries fail
   with the library's password error; a missing volume of a multi-volume archive fails with the library's open error.
    Throws the texts of getRarUnpackedSize, "RAR: Header Error: <name> <code> extracting: <archive>
    to: <folder>", "RAR: Process Error: <name> <code> extracting: <archive> [File:<entry>] to:
    <folder> [Write Access: <bool> / Available space on HD: <size> / File size: <size>]" or
    "RAR: Unsafe entry name: <entry> in: <archive>".
    With `digests`, each file it wants is digested from the unpacked bytes as they are written (on a
    second thread, beside the extraction), and its digest recorded once the entry is complete; an
    entry written again replaces what was recorded of it, and an entry that fails or is stopped
    leaves nothing recorded. */
void extractRar (const juce::File& archive, const juce::File& destinationFolder, std::atomic<bool>& stopRequested,
                 std::atomic<double>& progress, std::atomic<double>& speed, StreamedDigests* digests = nullptr);

/** The UnRAR library's name for an error code ("ERAR_BAD_DATA" for 12 ... "ERAR_BAD_PASSWORD" for
    24); empty for every other code. */
juce::String rarErrorName (int code);

/** What the library's callback works with during one extraction; used on the extracting thread. */
struct RarProgressContext
{
    std::atomic<bool>* stopRequested = nullptr;
    std::atomic<double>* progress = nullptr;
    std::atomic<double>* speed = nullptr;
    std::uint64_t processedBytes = 0;
    std::uint64_t totalBytes = 0;
    juce::int64 startTimeMs = 0;            ///< milliseconds since the epoch when the extraction began
    BackgroundBodyDigest* digest = nullptr; ///< takes the unpacked bytes of the entry being digested
};
} // namespace varno::transfer
