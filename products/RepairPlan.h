#pragma once

#include "products/Job.h"
#include "transfer/IntegrityCheck.h"

#include <functional>
#include <optional>
#include <vector>

namespace varno::products
{
/** What repairing a sound bank in one folder comes to: which containers stay, which are fetched
    again and from which archives. */
struct RepairPlan
{
    bool stopped = false;                 ///< the checks were stopped: nothing was decided
    juce::StringArray intact;             ///< present and passing their check: kept as they are
    juce::StringArray missing;            ///< not in the folder
    juce::StringArray damaged;            ///< in the folder but failing their check
    std::vector<ArchiveToFetch> archives; ///< one per archive link, in the page's order of entries
    juce::int64 bytes = 0;                ///< what the missing and damaged containers take once installed

    bool nothingToFetch() const { return archives.empty(); }
    /** The containers to fetch again, in the page's order. */
    juce::StringArray toFetch() const;
};

/** The content version the containers of `names` present in `folder` carry: that of the last
    current-format one whose manifest names one, "0.0.0" when none does. Nothing when none of them
    is in the folder. Any thread. */
std::optional<juce::String> versionInFolder (const juce::File& folder, const juce::StringArray& names);

/** The archives that bring the containers `names` of `entries`, one per archive link, in the order
    of the entries. */
std::vector<ArchiveToFetch> archivesBringing (const std::vector<SoundBankEntry>& entries,
                                              const juce::StringArray& names);

/** True when the entries name more than one archive. */
bool hasSeveralArchives (const std::vector<SoundBankEntry>& entries);

/** The first of `libraryFolders` that is there and holds at least one of the containers `names`;
    an empty File when none does. Any thread. */
juce::File folderHoldingPart (const juce::Array<juce::File>& libraryFolders, const juce::StringArray& names);

/** Checks one container; the answer says whether it is intact, damaged or the check was stopped. */
using ContainerCheck = std::function<transfer::IntegrityOutcome (const juce::File&)>;

/** Plans the repair of the bank made of `entries` in `folder`: each present container is checked
    with `check`, and every missing or damaged one is fetched again from its entry's archive (one
    archive per link, however many containers it brings). A stop during the checks ends the plan at
    once with `stopped` set. Any thread. */
RepairPlan planRepair (const std::vector<SoundBankEntry>& entries, const juce::File& folder,
                       const ContainerCheck& check);

/** A bank whose containers lie in `folder` at `offeredVersion` is repaired, not installed again:
    true when at least one of them is there and their version (versionInFolder) is the offered one. */
bool isRepairOf (const juce::File& folder, const juce::StringArray& names, const juce::String& offeredVersion);
} // namespace varno::products
