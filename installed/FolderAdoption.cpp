#include "installed/FolderAdoption.h"

#include "transfer/IntegrityCheck.h"

#include "base/ChildPath.h"

namespace varno::installed
{
std::vector<AdoptedContainer> adoptFolder (const juce::File& folder, std::atomic<bool>& stopRequested,
                                           std::atomic<double>& progress)
{
    auto index = indexFolderNow (folder, readFolderIndex (folder));
    juce::int64 total = 0, done = 0;
    for (const auto& container : index.containers)
        total += container.size;

    std::vector<AdoptedContainer> result;
    for (auto& container : index.containers)
    {
        // The index holds the names the folder's listing gave: each stays a file of the folder.
        const auto child = childFile (folder, container.name);
        if (! child.has_value())
            continue;
        const auto& file = *child;
        // Looked at afresh: a folder that joins again may hold other files under the same names.
        container.format = IndexedContainer::Format::unknown;
        container.damaged = false;
        identifyContainer (container, file);
        if (container.format == IndexedContainer::Format::current)
        {
            std::atomic<double> fileProgress{ 0.0 }, speed{ 0.0 };
            const auto outcome = transfer::checkContainerIntegrity (file, stopRequested, fileProgress, speed);
            if (outcome == transfer::IntegrityOutcome::stopped)
                return result;
            container.damaged = outcome == transfer::IntegrityOutcome::damaged;
        }
        done += container.size;
        progress = total > 0 ? (double) done / (double) total : 1.0;
        result.push_back ({ file, container.format, container.version, container.damaged });
    }
    progress = 1.0;
    writeFolderIndex (index);
    return result;
}
} // namespace varno::installed
