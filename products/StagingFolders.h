#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::products
{
/** Where a sound-bank job extracts and checks its containers before it moves them into place: a
    sub-folder "<process id>-<product id>" of the hidden folder `installed::stagingFolderName` inside
    the install folder. It lies on the install folder's volume, so a checked container goes into
    place by a rename, all at once. Nothing is created here. */
juce::File stagingFolderOf (const juce::File& installFolder, juce::int64 productId);

/** Deletes a job's staging folder with its contents, then the hidden folder above it when that is
    left empty. Failures are ignored. Any thread. */
void removeStagingFolder (const juce::File& stagingFolder);

/** Deletes what installs cut short (by a crash or a kill) left in the staging folders of
    the library folders and of every folder searched for sound banks: the sub-folders of processes that
    no longer run, then each hidden staging folder that is left empty. Those of running processes
    (another instance of the application installing) stay. Failures are ignored. Answers the ids of
    the products whose sub-folders went, each once. Any thread; meant for the start of a session,
    before its first job. */
std::vector<juce::int64> removeLeftoverStagingFolders (const juce::Array<juce::File>& libraryFolders);
} // namespace varno::products
