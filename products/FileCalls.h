#pragma once

#include <juce_core/juce_core.h>

namespace varno::products
{
// The product operations' own calls on files, where the systems differ: FileCalls.cpp is the Linux
// form, FileCalls_windows.cpp the Windows one. Any thread.

/** Removes the file or the link at `file`; a link goes, never what it points at. */
void removeFileOrLink (const juce::File& file);

/** Makes `link` a symbolic link to `target`; empty, else the system's reason (on Windows a link
    needs developer mode or an administrator). */
juce::String makeSymbolicLink (const juce::File& target, const juce::File& link);

/** Gives `file` the permission bits `mode` (0600, 0644). On Windows a file keeps the access list it
    takes from its folder, so nothing is done there. */
void setFileMode (const juce::File& file, int mode);

/** Gives `from` the name `to`, replacing a file there in one step; empty, else the system's reason. */
juce::String renameReplacing (const juce::File& from, const juce::File& to);

/** Gives `from` (a file or a folder) the name `to`, unless something is there already, which is
    never replaced. On Windows the move is written through to the disk before it returns. */
bool renameWithoutReplacing (const juce::File& from, const juce::File& to);

/** Forces a folder's entries (names made, renamed or removed in it) to the disk. */
void syncFolder (const juce::File& folder);

/** Copies a container for patching, replacing `to`. Where the file system shares data between files
    the copy shares the container's and costs nothing until the patch writes; elsewhere the data is
    copied. */
bool copyForPatching (const juce::File& from, const juce::File& to);

/** A descriptor of `file` opened for reading (in binary), or -1 with errno set. Not inherited by
    programs this one starts. */
int openForReading (const juce::File& file);

/** A descriptor of the new file `file`, made for writing (in binary) with the permission bits `mode`
    (Windows: the folder's access list), or -1 with errno set; a file there already is an error. */
int createNewFile (const juce::File& file, int mode);

/** Forces what was written through `descriptor` to the disk; false with errno set when it fails. */
bool flushToDisk (int descriptor);
} // namespace varno::products
