#pragma once

#include "installed/LibraryIndex.h"

#include <atomic>
#include <vector>

namespace varno::installed
{
/** A container of a folder being adopted, and what its check found. */
struct AdoptedContainer
{
    juce::File file;
    IndexedContainer::Format format = IndexedContainer::Format::unknown;
    juce::String version; // its manifest's content version, empty when it names none
    bool damaged = false; // its body does not match the digest in its header
};

/** Takes in the containers that already lie in `folder` (a restored backup, a disk from another
    machine) when it joins the library: each current-format container is checked against the
    digest in its header, and the folder's index records the outcome, so that intact ones count as
    installed at the version their manifest names and damaged ones never count until they change.
    Older-format containers count without a check; other files are reported as foreign. Nothing in
    the folder is written, moved or deleted.

    Blocks while it reads every container once; `progress` (0 to 1 over all of them) is written as
    it goes. When `stopRequested` is set the check ends early and the index is left as it was.
    Returns the containers in name order. Errors the container library throws reach the caller.
    Any thread. */
std::vector<AdoptedContainer> adoptFolder (const juce::File& folder, std::atomic<bool>& stopRequested,
                                           std::atomic<double>& progress);
} // namespace varno::installed
