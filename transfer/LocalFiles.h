#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace varno::transfer
{
/** Whether `file` is a symbolic link (on Windows any reparse point: a link or a junction). False
    when it does not exist. Any thread. */
bool isSymbolicLink (const juce::File& file);

/** Makes `file` (inside `saveFolder`) and the folders on its way its owner's alone before a
    torrent session writes into it: the session would create them with the system's default rights,
    and a download may come from the user's signed-in account. A file that is there already (a
    resumed transfer) keeps its bytes. Returns the system's reason when that fails, else nothing. */
std::optional<std::string> makePrivateFile (const juce::File& saveFolder, const juce::File& file);

/** After an extracted entry is written: the owner may write it (an archive may store it
    read-only), nobody else gets write access the user's defaults take away, and the time is now. A
    symbolic link in its place is left alone: its target is not the archive's to change. */
void makeWritableByOwnerAndTouch (const juce::File& extracted);
} // namespace varno::transfer
