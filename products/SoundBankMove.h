#pragma once

#include "platform/FileLock.h"
#include "products/StepOutcome.h"
#include "settings/AppSettings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace varno::products
{
/** How far a move has come. The thread running the move writes the byte counts and the speed;
    any thread reads them and sets `paused` or `stop`. */
struct MoveProgress
{
    std::atomic<juce::int64> bytesDone{ 0 };  ///< bytes copied so far
    std::atomic<juce::int64> bytesTotal{ 0 }; ///< bytes to copy (0 for a move by renames alone)
    std::atomic<double> speed{ 0.0 };         ///< bytes per second over the last few seconds
    std::atomic<bool> paused{ false };        ///< the copy waits while set
    std::atomic<bool> stop{ false };          ///< the move ends, rolled back

    /** 0 to 1 of the bytes to copy. */
    double fraction() const;
    /** Seconds still to go at the current speed; negative while that is not known. */
    double secondsLeft() const;
};

/** Where a move has got to, for the tests that end it there (`SoundBankMove::onStep`). */
enum class MoveStep
{
    copied,   // a container's copy lies in the staging folder on the destination
    checked,  // that copy passed its check
    placed,   // that copy was renamed into the destination (or, on one file system, the container was)
    switched, // every container is in the destination and the library lists the destination
    deleted   // one original was deleted
};

/** Moves sound-bank containers from their library folders into another folder, which becomes a
    library folder when it is not one yet.

    Each container is copied into a staging folder beside the destination, checked (a current
    container against the digest in its header, every container against the bytes it was copied
    from), renamed into place; on one file system it is renamed. Once every container is in the
    destination the library lists the destination (its index, the settings' library folders), and
    only then are the originals deleted. A journal next to the library indexes records each step,
    so that a move cut short by a crash or a full disk is finished (every container was placed) or
    rolled back (not all were) by `finishInterruptedMoves`: at any moment every container is whole
    in one place or the other.

    While it runs the move holds the product locks of every product that has one (and of the
    products named to it), so no install or check starts meanwhile, in this process or another;
    it does not start while any of them is held elsewhere. Blocks the calling thread; not on the
    message thread. */
class SoundBankMove
{
public:
    /** The move of `containers` (files in library folders) into `destination`. `productIds` name
        the bank's products, when they are known, so their locks are taken even when none of
        their jobs ever ran. */
    SoundBankMove (AppSettings settings, juce::Array<juce::File> containers, juce::File destination,
                   std::vector<juce::int64> productIds = {});

    /** The containers ("*.zyb") lying directly in `folder`. */
    static juce::Array<juce::File> containersIn (const juce::File& folder);

    /** Runs the move. Went through: every container is in the destination and the originals are
        gone. Stopped (`progress.stop`): rolled back, the originals in place. Failed, with the
        reason ("Not enough space at ...", "<folder> already holds <name>", "... is already in
        progress", a copy that failed its check, a read or write error): rolled back as well. */
    StepOutcome run (MoveProgress& progress);

    /** Called as the move passes each step, with the container concerned (the destination for
        `switched`). Set before `run`. */
    std::function<void (MoveStep, const juce::File&)> onStep;

private:
    StepOutcome refusal() const;
    std::vector<std::unique_ptr<platform::FileLock>> lockProducts (juce::String& busy) const;

    AppSettings settings;
    juce::Array<juce::File> containers;
    juce::File destination;
    std::vector<juce::int64> productIds;
};

/** The folder of the product locks, beside the temporary download folder. */
juce::File productLocksFolder (const AppSettings& settings);

/** Finishes the moves whose journals say every container was placed, and rolls back the others,
    unless the process that runs them is still running. Meant for the start of a session, before
    its first job; any thread. Failures are logged and the journal kept for the next start. */
void finishInterruptedMoves (AppSettings& settings);
} // namespace varno::products
