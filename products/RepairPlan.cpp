/*
 * Decides how a sound bank in one folder is repaired. planRepair checks each entry's file with the
 * caller's check and sorts it as intact, missing or damaged. It adds up the installed size of the
 * broken ones and hands their names to archivesBringing, which groups them by archive link.
 * versionInFolder and isRepairOf tell whether the containers already in a folder carry an offered
 * version. folderHoldingPart finds the first usable library folder holding any of them.
 */
#include "products/RepairPlan.h"

#include "installed/SoundBankLibrary.h"
#include "installed/ZybContainer.h"
#include "products/JobFiles.h"

#include <algorithm>
#include <map>

namespace varno::products
{
juce::StringArray RepairPlan::toFetch() const
{
    juce::StringArray names;
    for (const auto& archive : archives)
        names.addArray (archive.containers);
    return names;
}

std::optional<juce::String> versionInFolder (const juce::File& folder, const juce::StringArray& names)
{
    bool anyPresent = false;
    // The last present current-format file whose manifest names a version wins. With A at 1.2 and
    // B in an older format, the result is 1.2; with both older, it is 0.0.0.
    juce::String version = "0.0.0";
    for (const auto& name : names)
    {
        const auto file = safeFileChild (folder, name);
        if (! file.existsAsFile())
            continue;
        anyPresent = true;
        juce::String named;
        if (installed::isZybVersion2 (file) && installed::readManifestVersion (file, named) && named.isNotEmpty())
            version = named;
    }
    if (! anyPresent)
        return std::nullopt;
    return version;
}

juce::File folderHoldingPart (const juce::Array<juce::File>& libraryFolders, const juce::StringArray& names)
{
    for (const auto& folder : libraryFolders)
        if (installed::offlineFolderError (folder).isEmpty())
            for (const auto& name : names)
                if (safeFileChild (folder, name).existsAsFile())
                    return folder;
    return {};
}

bool isRepairOf (const juce::File& folder, const juce::StringArray& names, const juce::String& offeredVersion)
{
    // An empty offered version never matches, not even a folder at 0.0.0.
    if (offeredVersion.isEmpty())
        return false;
    const auto found = versionInFolder (folder, names);
    return found.has_value() && installed::compareVersions (*found, offeredVersion) == 0;
}

std::vector<ArchiveToFetch> archivesBringing (const std::vector<SoundBankEntry>& entries,
                                              const juce::StringArray& names)
{
    // Several containers may share one archive: it is fetched once, and what it unpacks to is
    // bounded by all the containers it holds.
    std::map<juce::String, juce::int64> archiveSizes;
    // The archive size counts every entry on that link, wanted or not, with negative sizes read as
    // 0. For example, A(L,10), B(L,20), C(M,5) with names {B} give one archive L of size 30 whose
    // installSize is 20.
    for (const auto& entry : entries)
        archiveSizes[entry.link] += std::max<juce::int64> (0, entry.size);
    std::vector<ArchiveToFetch> archives;
    // `links` runs parallel to `archives`, so a link's position is its archive's index.
    std::vector<juce::String> links;
    for (const auto& entry : entries)
    {
        if (! names.contains (entry.name))
            continue;
        auto at = std::find (links.begin(), links.end(), entry.link);
        if (at == links.end())
        {
            ArchiveToFetch archive;
            archive.link = juce::URL (entry.link);
            if (entry.torrent.isNotEmpty())
                archive.torrent = juce::URL (entry.torrent);
            archive.archiveSize = archiveSizes[entry.link];
            archives.push_back (archive);
            links.push_back (entry.link);
            at = std::prev (links.end());
        }
        auto& archive = archives[static_cast<size_t> (at - links.begin())];
        archive.containers.add (entry.name);
        archive.installSize += std::max<juce::int64> (0, entry.size);
    }
    return archives;
}

bool hasSeveralArchives (const std::vector<SoundBankEntry>& entries)
{
    // An empty list gives false without touching front().
    for (const auto& entry : entries)
        if (entry.link != entries.front().link)
            return true;
    return false;
}

RepairPlan planRepair (const std::vector<SoundBankEntry>& entries, const juce::File& folder,
                       const ContainerCheck& check)
{
    RepairPlan plan;
    std::vector<const SoundBankEntry*> broken;
    for (const auto& entry : entries)
    {
        const auto file = safeFileChild (folder, entry.name);
        if (! file.existsAsFile())
        {
            plan.missing.add (entry.name);
            broken.push_back (&entry);
            continue;
        }
        const auto outcome = check (file);
        // A stop ends the plan at once. The lists hold only the entries checked so far, and
        // archives and bytes stay empty.
        if (outcome == transfer::IntegrityOutcome::stopped)
        {
            plan.stopped = true;
            return plan;
        }
        if (outcome == transfer::IntegrityOutcome::intact)
        {
            plan.intact.add (entry.name);
            continue;
        }
        plan.damaged.add (entry.name);
        broken.push_back (&entry);
    }

    juce::StringArray names;
    for (const auto* entry : broken)
    {
        names.add (entry->name);
        plan.bytes += std::max<juce::int64> (0, entry->size);
    }
    plan.archives = archivesBringing (entries, names);
    return plan;
}
} // namespace varno::products
