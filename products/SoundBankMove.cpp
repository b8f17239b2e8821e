/*
 * Moves sound-bank containers into a destination folder: a container on the destination's volume
 * is renamed there, and any other is copied into a private staging folder inside the destination,
 * digested, read back, checked and then renamed into place. A journal file, replaced atomically
 * and guarded by a lock file held for the whole move, records the phase and how each source looked
 * beforehand. A failure during "copying" rolls every placed container back; once the destination
 * is listed as a library folder, the phase becomes "switched" and the originals are deleted.
 * finishInterruptedMoves later rolls back or finishes any journal whose lock no running process
 * holds. MoveProgress carries byte counts and speed to the caller, fed by SpeedMeter.
 */
#include "products/SoundBankMove.h"

#include "base/ChildPath.h"
#include "base/Md5.h"
#include "installed/LibraryIndex.h"
#include "installed/SoundBankLibrary.h"
#include "platform/AtomicFile.h"
#include "platform/SpecialFolders.h"
#include "products/DiskSpace.h"
#include "products/FileCalls.h"
#include "products/StagingFolders.h"
#include "settings/SettingsFile.h"
#include "transfer/DescribeSize.h"
#include "transfer/IntegrityCheck.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace varno::products
{
namespace
{
// Folder of per-product lock files, placed beside the temporary folder; lockProducts takes them so
// that a move does not run alongside an install or a check.
constexpr const char* locksFolderName = "VarnoTavikLocks";

std::string text (const juce::String& s)
{
    return s.toStdString();
}

// Turns an errno code into message text; callers pass errno straight after the call that failed.
juce::String systemError (int code)
{
    return juce::String (std::strerror (code));
}

// The journal of a move, one file per move beside the library indexes, replaced atomically at
// each of its two phases:
//
//     <Move destination="/media/disk/Banks" staging="/media/disk/Banks/.varno-staging/1234-move"
//           phase="copying">
//       <Container source="/home/u/.local/share/VarnoSoundBanks/Strings.zyb" size="..." modified="..."
//                  inode="..."/>
//     </Move>
//
// "copying": not every container was placed yet; the move is rolled back (the copies placed in
// the destination deleted, containers renamed there renamed back). "switched": every container is
// in the destination and the library lists it; the move is finished (the originals deleted, each
// only while it is still the file the move found: size, modification time and inode). A
// lock file of the same name with ".lock" is held while the move runs.
struct Journal
{
    // Move-<pid>-move<n>.xml in the journal folder; its lock file has the same name with ".lock".
    juce::File file;
    juce::File destination;
    juce::File staging;
    juce::String phase;
    // Parallel to `seen`: seen[i] describes sources[i], and readJournal rejects a journal whose
    // two counts differ.
    juce::Array<juce::File> sources;
    std::vector<installed::IndexedContainer> seen; // each source as the move found it

    /** Where `source` goes in the destination; no file for a name that would leave it. */
    juce::File placedCopy (const juce::File& source) const
    {
        // childFile yields no value for an unsafe name, and an empty File is then returned.
        return childFile (destination, source.getFileName()).value_or (juce::File());
    }
};

// Journals sit beside the library indexes: the folder is the parent of the index file of the root
// folder.
juce::File journalFolder()
{
    return installed::folderIndexFile (juce::File ("/")).getParentDirectory();
}

// For example, Move-1234-move1.xml gets Move-1234-move1.lock.
juce::File lockFileOf (const juce::File& journalFile)
{
    return journalFile.withFileExtension ("lock");
}

// Serialises the journal as a <Move> element and replaces the file atomically; the temporary name
// is the file name without extension, then "_temp", then a random number in hex. Returns false
// when the replacement fails.
bool writeJournal (const Journal& journal)
{
    juce::XmlElement xml ("Move");
    xml.setAttribute ("destination", journal.destination.getFullPathName());
    xml.setAttribute ("staging", journal.staging.getFullPathName());
    xml.setAttribute ("phase", journal.phase);
    for (int i = 0; i < journal.sources.size(); ++i)
    {
        auto* entry = xml.createNewChildElement ("Container");
        entry->setAttribute ("source", journal.sources[i].getFullPathName());
        // Indexing `seen` by i relies on both arrays having the same length, which run and
        // readJournal both ensure.
        entry->setAttribute ("size", juce::String (journal.seen[(size_t) i].size));
        entry->setAttribute ("modified", juce::String (journal.seen[(size_t) i].modified));
        entry->setAttribute ("inode", juce::String (journal.seen[(size_t) i].inode));
    }
    const auto content = xml.toString();
    const auto* utf8 = content.toRawUTF8();
    const auto& file = journal.file;
    return platform::replaceFileAtomically (
        file, utf8, std::strlen (utf8),
        [&file] (int random)
        { return file.getFileNameWithoutExtension() + "_temp" + juce::String::toHexString (random); });
}

// Returns nothing when the root tag is not "Move" or any rule below fails, so
// finishInterruptedMoves leaves such a file untouched.
std::optional<Journal> readJournal (const juce::File& file)
{
    const auto xml = juce::parseXMLIfTagMatches (file, "Move");
    if (xml == nullptr)
        return std::nullopt;
    Journal journal;
    journal.file = file;
    journal.destination = juce::File (xml->getStringAttribute ("destination"));
    journal.staging = juce::File (xml->getStringAttribute ("staging"));
    journal.phase = xml->getStringAttribute ("phase");
    for (const auto* entry : xml->getChildWithTagNameIterator ("Container"))
    {
        journal.sources.add (juce::File (entry->getStringAttribute ("source")));
        installed::IndexedContainer seen;
        seen.size = entry->getStringAttribute ("size").getLargeIntValue();
        seen.modified = entry->getStringAttribute ("modified").getLargeIntValue();
        seen.inode = entry->getStringAttribute ("inode").getLargeIntValue();
        journal.seen.push_back (seen);
    }
    // Only absolute paths, and a staging folder where a move makes it, are acted on.
    if (! juce::File::isAbsolutePath (journal.destination.getFullPathName())
        || journal.staging.getParentDirectory().getParentDirectory() != journal.destination
        || (journal.phase != "copying" && journal.phase != "switched")
        || journal.seen.size() != static_cast<size_t> (journal.sources.size()))
        return std::nullopt;
    // Each source must be absolute and have a safe file name, so that placedCopy names a file
    // directly inside the destination.
    for (const auto& source : journal.sources)
        if (! juce::File::isAbsolutePath (source.getFullPathName()) || ! isSafeFileName (source.getFileName()))
            return std::nullopt;
    return journal;
}

/** Refreshes the index of a library folder that has one (a folder the library lists). */
void refreshIndex (const juce::File& folder)
{
    // A folder that has no stored index, or is no longer a directory, is left alone; otherwise the
    // stored index goes to indexFolderNow along with the folder, and the result is written.
    if (const auto stored = installed::readFolderIndex (folder); stored.has_value() && folder.isDirectory())
        installed::writeFolderIndex (installed::indexFolderNow (folder, stored));
}

/** Lists `destination` among the library folders (its index first, then the settings, written at
    once so that a crash does not lose it). */
void listDestination (AppSettings& settings, const juce::File& destination)
{
    // The destination's index is written whether or not the folder was listed before.
    installed::writeFolderIndex (installed::indexFolderNow (destination, installed::readFolderIndex (destination)));
    auto folders = settings.getLibraryFolders();
    // A true result means the folder was new to the list: only then are the settings changed and
    // the addition logged.
    if (addLibraryFolder (folders, destination))
    {
        settings.setLibraryFolders (folders);
        spdlog::info ("Added the library folder {}", text (destination.getFullPathName()));
    }
    // The settings are flushed either way, through SettingsFile's writeIfNeeded when it is one, or
    // through the properties file's saveIfNeeded otherwise.
    if (auto* file = dynamic_cast<SettingsFile*> (settings.getPropertiesFile()))
        file->writeIfNeeded();
    else if (auto* properties = settings.getPropertiesFile())
        properties->saveIfNeeded();
}

/** Puts back what a move in its "copying" phase changed: the copies placed in the destination go
    while their original is still there; a container renamed there is renamed back. */
void rollBack (const Journal& journal)
{
    // A copy whose original still exists came from copying and is deleted. A copy whose original
    // is gone came from a rename and is renamed back without replacing anything. A source with no
    // copy in the destination needs nothing undone.
    for (const auto& source : journal.sources)
    {
        const auto copy = journal.placedCopy (source);
        if (! copy.existsAsFile())
            continue;
        if (source.existsAsFile())
            copy.deleteFile();
        else if (! renameWithoutReplacing (copy, source))
            spdlog::warn ("Cannot move {} back to {} ({}): it stays in the destination", text (copy.getFullPathName()),
                          text (source.getFullPathName()), std::strerror (errno));
    }
    // Runs after every container is handled; the destination's index, if it has one, is then
    // rebuilt from what remains.
    removeStagingFolder (journal.staging);
    refreshIndex (journal.destination);
}

/** Ends a move in its "switched" phase: each original whose copy is in the destination goes,
    unless it changed since the move found it (another program wrote it): then both stay. */
void finishSwitched (AppSettings& settings, const Journal& journal,
                     const std::function<void (const juce::File&)>& onDeleted)
{
    // Listing again here lets finishInterruptedMoves complete a move that crashed right after it
    // reached "switched".
    listDestination (settings, journal.destination);
    for (int i = 0; i < journal.sources.size(); ++i)
    {
        const auto& source = journal.sources.getReference (i);
        // Skipped when the copy is missing or the original is already gone, for example one that
        // was renamed, or deleted by an earlier attempt.
        if (! journal.placedCopy (source).existsAsFile() || ! source.existsAsFile())
            continue;
        // Size, modification time and inode are compared with what run recorded before anything
        // was copied.
        const auto now = installed::lookAtContainer (source, installed::StoredContainers (nullptr));
        const auto& seen = journal.seen[(size_t) i];
        if (now.size != seen.size || now.modified != seen.modified || now.inode != seen.inode)
        {
            spdlog::warn ("{} changed while it was moved: kept, beside its copy in {}", text (source.getFullPathName()),
                          text (journal.destination.getFullPathName()));
            continue;
        }
        // onDeleted is called only after a successful deletion.
        if (! source.deleteFile())
            spdlog::warn ("Cannot delete {} after it was moved", text (source.getFullPathName()));
        else if (onDeleted)
            onDeleted (source);
    }
    // Each distinct folder of the originals is refreshed once, after all deletions.
    juce::Array<juce::File> sourceFolders;
    for (const auto& source : journal.sources)
        sourceFolders.addIfNotAlreadyThere (source.getParentDirectory());
    for (const auto& folder : sourceFolders)
        refreshIndex (folder);
    removeStagingFolder (journal.staging);
}

/** Bytes per second over the last second or so. */
class SpeedMeter
{
public:
    explicit SpeedMeter (MoveProgress& p) : progress (p) {}

    // Every call adds to bytesDone, but the speed is resampled only after at least 500 ms,
    // averaged half and half with the previous value. Example: 40 MB in 500 ms gives 80 MB/s, and
    // a previous 60 MB/s becomes 70 MB/s.
    void add (juce::int64 bytes)
    {
        progress.bytesDone += bytes;
        sinceSample += bytes;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - sampleStart < 500)
            return;
        const auto current = double (sinceSample) * 1000.0 / (now - sampleStart);
        const auto previous = progress.speed.load();
        progress.speed = previous > 0 ? previous * 0.5 + current * 0.5 : current;
        sinceSample = 0;
        sampleStart = now;
    }
    // Called during a pause so that paused time is not counted as transfer time.
    void restart()
    {
        sinceSample = 0;
        sampleStart = juce::Time::getMillisecondCounterHiRes();
    }

private:
    MoveProgress& progress;
    juce::int64 sinceSample = 0;
    double sampleStart = juce::Time::getMillisecondCounterHiRes();
};

// run maps `stopped` to a stop outcome and `failed` to a failure, and both lead to a rollback.
enum class CopyEnd
{
    copied,
    stopped,
    failed
};

/** Copies `from` to `to` (made new, mode 0644, forced to the disk), digesting what it reads. */
CopyEnd copyContainer (const juce::File& from, const juce::File& to, MoveProgress& progress, SpeedMeter& meter,
                       Md5& digest, juce::String& error)
{
    // openForReading and createNewFile return a negative descriptor on failure, with errno set.
    const int in = openForReading (from);
    if (in < 0)
    {
        error = "Cannot read " + from.getFullPathName() + " (" + systemError (errno) + ")";
        return CopyEnd::failed;
    }
    const int out = createNewFile (to, 0644);
    if (out < 0)
    {
        error = "Cannot write " + to.getFullPathName() + " (" + systemError (errno) + ")";
        ::close (in);
        return CopyEnd::failed;
    }
    // Copies 1 MiB at a time.
    std::vector<char> buffer (1 << 20);
    auto end = CopyEnd::copied;
    for (;;)
    {
        // While paused, waits in 50 ms steps showing zero speed; a stop ends both the pause and
        // the copy.
        while (progress.paused && ! progress.stop)
        {
            progress.speed = 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            meter.restart();
        }
        if (progress.stop)
        {
            end = CopyEnd::stopped;
            break;
        }
        // A read interrupted by a signal is retried.
        const auto got = ::read (in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = "Cannot read " + from.getFullPathName() + " (" + systemError (errno) + ")";
            end = CopyEnd::failed;
            break;
        }
        if (got == 0)
            break;
        // The digest covers the bytes as read from the original; checkCopy compares it with a
        // fresh read of the copy.
        digest.update (buffer.data(), static_cast<size_t> (got));
        // Handles partial writes: if 1 MiB was read and write takes 600 KiB, the next write sends
        // the remaining bytes from that offset.
        for (ssize_t written = 0; written < got && end == CopyEnd::copied;)
        {
            const auto put = ::write (out, buffer.data() + written, static_cast<size_t> (got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
            {
                error = "Cannot write " + to.getFullPathName() + " (" + systemError (errno) + ")";
                end = CopyEnd::failed;
            }
            else
                written += put;
        }
        if (end != CopyEnd::copied)
            break;
        // Progress counts a chunk only once all of it is written.
        meter.add (got);
    }
    // The copy is forced to the disk only when nothing failed before.
    if (end == CopyEnd::copied && ! flushToDisk (out))
    {
        error = "Cannot write " + to.getFullPathName() + " (" + systemError (errno) + ")";
        end = CopyEnd::failed;
    }
    ::close (in);
    // A close error counts only when nothing failed earlier, so the first error's text is the one
    // kept.
    if (::close (out) != 0 && end == CopyEnd::copied)
    {
        error = "Cannot write " + to.getFullPathName() + " (" + systemError (errno) + ")";
        end = CopyEnd::failed;
    }
    return end;
}

// Reads the whole file and retries interrupted reads; the loop ends at end of file (got is 0) or
// at any other read error.
std::optional<Md5::Digest> digestOfFile (const juce::File& file)
{
    const int fd = openForReading (file);
    if (fd < 0)
        return std::nullopt;
    Md5 digest;
    std::vector<char> buffer (1 << 20);
    ssize_t got = 0;
    while ((got = ::read (fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            digest.update (buffer.data(), static_cast<size_t> (got));
    ::close (fd);
    // A negative got here means a read error, so the digest is withheld.
    if (got < 0)
        return std::nullopt;
    return digest.finish();
}

// A file counts as current when its first four bytes are "ZYB2"; a file it cannot open, or one
// shorter than four bytes, does not.
bool isCurrentContainer (const juce::File& file)
{
    juce::FileInputStream in (file);
    char tag[4] = {};
    return in.openedOk() && in.read (tag, 4) == 4 && std::memcmp (tag, "ZYB2", 4) == 0;
}

/** The copy's check: the same bytes as the original (read back from the disk), and, for a
    current container whose original is intact, a body that matches its header's digest. */
juce::String checkCopy (const juce::File& original, const juce::File& copy, const Md5::Digest& originalDigest)
{
    const auto failed = "The copy of " + original.getFileName() + " in " + copy.getParentDirectory().getFullPathName()
                        + " does not match the original";
    // The copy is read back from the disk; an unreadable copy yields no digest, which matches no
    // digest.
    if (digestOfFile (copy) != originalDigest)
        return failed;
    // A container that is not current is judged by its digest alone.
    if (! isCurrentContainer (copy))
        return {};
    // The checks run with their own stop flag and counters, so they neither show in the move's
    // progress nor react to its stop.
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0 }, speed{ 0 };
    if (transfer::checkContainerIntegrity (copy, stop, progress, speed) == transfer::IntegrityOutcome::intact)
        return {};
    // A container damaged before the move is moved as it is, the damage with it.
    if (transfer::checkContainerIntegrity (original, stop, progress, speed) == transfer::IntegrityOutcome::damaged)
    {
        spdlog::warn ("{} is damaged: moved as it is", text (original.getFullPathName()));
        return {};
    }
    // Reached when the copy is not intact and the original is not found damaged, so the copy is
    // the one at fault.
    return failed;
}

// Counts moves in this process; with the process id it makes names unique, for example
// "1234-move2" for pid 1234's second move.
std::atomic<int> moveCounter{ 0 };
} // namespace

// Clamped to 0..1; with nothing to copy (only renames) the total is 0 and so is the fraction.
double MoveProgress::fraction() const
{
    const auto total = bytesTotal.load();
    return total > 0 ? juce::jlimit (0.0, 1.0, double (bytesDone.load()) / double (total)) : 0.0;
}

// -1 until a speed is known; for example, 300 MB left at 100 MB/s gives 3 seconds.
double MoveProgress::secondsLeft() const
{
    const auto rate = speed.load();
    if (rate <= 0)
        return -1;
    return double (std::max<juce::int64> (0, bytesTotal.load() - bytesDone.load())) / rate;
}

juce::File productLocksFolder (const AppSettings& settings)
{
    return settings.getTmpFolder (true).getParentDirectory().getChildFile (locksFolderName);
}

SoundBankMove::SoundBankMove (AppSettings appSettings, juce::Array<juce::File> files, juce::File dest,
                              std::vector<juce::int64> ids)
    : settings (std::move (appSettings)),
      containers (std::move (files)),
      destination (std::move (dest)),
      productIds (std::move (ids))
{}

// Lists only *.zyb files directly in the folder, in sorted order.
juce::Array<juce::File> SoundBankMove::containersIn (const juce::File& folder)
{
    auto found = folder.findChildFiles (juce::File::findFiles, false, "*.zyb");
    found.sort();
    return found;
}

// Checks run in order and the first failure is returned; two named containers with the same file
// name are refused, as is any target already present in the destination.
StepOutcome SoundBankMove::refusal() const
{
    if (containers.isEmpty())
        return StepOutcome::fail ("Nothing to move: no sound-bank container was named");
    if (! juce::File::isAbsolutePath (destination.getFullPathName()))
        return StepOutcome::fail ("The destination must be an absolute path");
    if (const auto offline = installed::offlineFolderError (destination); offline.isNotEmpty())
        return StepOutcome::fail (offline);
    juce::StringArray names;
    for (const auto& container : containers)
    {
        if (! container.existsAsFile())
            return StepOutcome::fail ("Cannot move " + container.getFullPathName() + ": it is not there");
        if (container.getParentDirectory() == destination)
            return StepOutcome::fail (container.getFullPathName() + " is in " + destination.getFullPathName()
                                      + " already");
        const auto target = childFile (destination, container.getFileName());
        if (! target.has_value())
            return StepOutcome::fail ("Cannot move " + container.getFullPathName() + ": its name is not safe");
        if (target->exists() || names.contains (container.getFileName()))
            return StepOutcome::fail (destination.getFullPathName() + " already holds " + container.getFileName());
        names.add (container.getFileName());
    }
    return StepOutcome::through();
}

// Tries every *.lock already in the folder, plus one for each product id. If any of them is held
// elsewhere, `busy` is set and no locks are returned; otherwise each lock it holds is returned,
// and run keeps them until it returns.
std::vector<std::unique_ptr<platform::FileLock>> SoundBankMove::lockProducts (juce::String& busy) const
{
    std::vector<std::unique_ptr<platform::FileLock>> locks;
    const auto folder = productLocksFolder (settings);
    platform::createPrivateFolder (folder);
    juce::Array<juce::File> files = folder.findChildFiles (juce::File::findFiles, false, "*.lock");
    for (const auto id : productIds)
        files.addIfNotAlreadyThere (folder.getChildFile (juce::String (id) + ".lock"));
    for (const auto& file : files)
    {
        auto lock = std::make_unique<platform::FileLock> (file, platform::FileLock::On::lockFile, true, false);
        if (lock->isHeldElsewhere())
        {
            busy = "A sound bank is being installed or checked (" + file.getFileNameWithoutExtension()
                   + " is already in progress): move it when that has ended";
            return {};
        }
        if (lock->isHeld())
            locks.push_back (std::move (lock));
    }
    return locks;
}

StepOutcome SoundBankMove::run (MoveProgress& progress)
{
    if (auto refused = refusal(); ! refused.wentThrough())
        return refused;
    // The names come from a folder's listing: one that would leave the destination (a leading
    // "~") is not moved.
    for (const auto& container : containers)
        if (! childFile (destination, container.getFileName()).has_value())
            return StepOutcome::fail ("Unsafe entry name: " + container.getFileName());
    juce::String busy;
    const auto locks = lockProducts (busy);
    if (busy.isNotEmpty())
        return StepOutcome::fail (busy);
    try
    {
        // Throws when the folder cannot be made writable; the text becomes the failure.
        ensureWritableDirectory (destination);
    }
    catch (const std::exception& e)
    {
        return StepOutcome::fail (e.what());
    }

    // What crosses to another file system is copied; the rest is renamed.
    juce::int64 toCopy = 0;
    // Only bytes that cross volumes need free space: 2 GB from another disk plus 1 GB on the same
    // disk requires 2 GB, and the move is refused when free space is not above that.
    for (const auto& container : containers)
        if (! onSameVolume (container.getParentDirectory(), destination))
            toCopy += container.getSize();
    if (const auto free = destination.getBytesFreeOnVolume(); toCopy > 0 && toCopy >= free)
        return StepOutcome::fail ("Not enough space at " + destination.getFullPathName() + " required: "
                                  + transfer::describeSize (toCopy) + " available: " + transfer::describeSize (free));
    // The bar counts copied bytes only, so renames do not move it.
    progress.bytesTotal = toCopy;
    progress.bytesDone = 0;

    Journal journal;
    journal.destination = destination;
    const auto moveNumber = juce::String (::getpid()) + "-move" + juce::String (++moveCounter);
    journal.staging = destination.getChildFile (installed::stagingFolderName).getChildFile (moveNumber);
    journal.phase = "copying";
    journal.sources = containers;
    // Each source's state is recorded before anything changes, for finishSwitched's comparison.
    for (const auto& container : containers)
        journal.seen.push_back (installed::lookAtContainer (container, installed::StoredContainers (nullptr)));
    if (! platform::createPrivateFolder (journalFolder()))
        return StepOutcome::fail ("Cannot write to " + journalFolder().getFullPathName());
    journal.file = journalFolder().getChildFile ("Move-" + moveNumber + ".xml");
    // Held for the whole move, so finishInterruptedMoves in another process skips this journal.
    platform::FileLock running (lockFileOf (journal.file), platform::FileLock::On::lockFile);
    // Written before the first container is touched, so a crash at any later point can be rolled
    // back.
    if (! writeJournal (journal))
        return StepOutcome::fail ("Cannot write " + journal.file.getFullPathName());
    // Deletes the journal first, then its lock file.
    const auto endJournal = [&]
    {
        journal.file.deleteFile();
        lockFileOf (journal.file).deleteFile();
    };

    spdlog::info ("Moving {} container(s) to {}", containers.size(), text (destination.getFullPathName()));
    SpeedMeter meter (progress);
    StepOutcome outcome = StepOutcome::through();
    for (const auto& container : containers)
    {
        const auto target = journal.placedCopy (container);
        // The same volume is tried by rename first; if the rename fails, the container falls
        // through to being copied.
        if (onSameVolume (container.getParentDirectory(), destination) && renameWithoutReplacing (container, target))
        {
            // The folder is synced after each placement, so the rename is on the disk before the
            // next step.
            syncFolder (destination);
            if (onStep)
                onStep (MoveStep::placed, container);
            continue;
        }
        // The staging folder is created only once a copy is first needed.
        if (! journal.staging.isDirectory() && ! journal.staging.createDirectory())
        {
            outcome = StepOutcome::fail ("Cannot write to " + destination.getFullPathName());
            break;
        }
        const auto staged = childFile (journal.staging, container.getFileName()).value_or (juce::File());
        Md5 digest;
        juce::String error;
        const auto copied = copyContainer (container, staged, progress, meter, digest, error);
        if (copied == CopyEnd::stopped)
        {
            outcome = StepOutcome::stop ("Move to " + destination.getFullPathName() + " canceled");
            break;
        }
        if (copied == CopyEnd::failed)
        {
            outcome = StepOutcome::fail (error);
            break;
        }
        if (onStep)
            onStep (MoveStep::copied, container);
        // Uses the digest computed while copying.
        if (const auto mismatch = checkCopy (container, staged, digest.finish()); mismatch.isNotEmpty())
        {
            outcome = StepOutcome::fail (mismatch);
            break;
        }
        if (onStep)
            onStep (MoveStep::checked, container);
        // The staging folder lies inside the destination, so this is a rename on one volume that
        // refuses to overwrite.
        if (! renameWithoutReplacing (staged, target))
        {
            outcome = StepOutcome::fail ("Cannot move " + staged.getFullPathName() + " to " + target.getFullPathName()
                                         + " (" + systemError (errno) + ")");
            break;
        }
        syncFolder (destination);
        if (onStep)
            onStep (MoveStep::placed, container);
    }

    // A stop and a failure are undone alike, renamed containers included.
    if (! outcome.wentThrough())
    {
        rollBack (journal);
        endJournal();
        spdlog::warn ("Moving to {} ended, undone: {}", text (destination.getFullPathName()),
                      text (outcome.text.isNotEmpty() ? outcome.text : "stopped"));
        return outcome;
    }

    // The destination is listed before "switched" is recorded, so a journal in that phase always
    // points at a listed library folder.
    listDestination (settings, destination);
    journal.phase = "switched";
    // If the new phase cannot be recorded, the move is still "copying" on disk and is rolled back.
    if (! writeJournal (journal))
    {
        rollBack (journal);
        endJournal();
        return StepOutcome::fail ("Cannot write " + journal.file.getFullPathName());
    }
    if (onStep)
        onStep (MoveStep::switched, destination);
    finishSwitched (settings, journal,
                    [this] (const juce::File& source)
                    {
                        if (onStep)
                            onStep (MoveStep::deleted, source);
                    });
    endJournal();
    // Shows the bar full even when there was nothing to copy.
    progress.bytesDone = progress.bytesTotal.load();
    spdlog::info ("Moved {} container(s) to {}", containers.size(), text (destination.getFullPathName()));
    return StepOutcome::through();
}

void finishInterruptedMoves (AppSettings& settings)
{
    for (const auto& file : journalFolder().findChildFiles (juce::File::findFiles, false, "Move-*.xml"))
    {
        // Trying without waiting: a lock that cannot be taken belongs to a process still running
        // the move.
        platform::FileLock running (lockFileOf (file), platform::FileLock::On::lockFile, true, false);
        if (! running.isHeld())
            continue; // the move is still under way in a process that runs
        // The journal vanished while the lock was being taken, so only the lock file is left to
        // delete.
        if (! file.existsAsFile())
        {
            lockFileOf (file).deleteFile(); // it ended meanwhile
            continue;
        }
        const auto journal = readJournal (file);
        // The unreadable journal and its lock file both stay for a later look.
        if (! journal.has_value())
        {
            spdlog::warn ("Unreadable move journal {}: left as it is", text (file.getFullPathName()));
            continue;
        }
        if (journal->phase == "switched")
        {
            spdlog::info ("Finishing the interrupted move to {}", text (journal->destination.getFullPathName()));
            finishSwitched (settings, *journal, {});
        }
        else
        {
            spdlog::info ("Undoing the interrupted move to {}", text (journal->destination.getFullPathName()));
            rollBack (*journal);
        }
        // The journal and its lock file go only after the rollback or the finish has run.
        file.deleteFile();
        lockFileOf (file).deleteFile();
    }
}
} // namespace varno::products
