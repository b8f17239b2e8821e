#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace varno
{
/** The user's settings file as the application keeps it: the toolkit's properties file, read the
    toolkit's way and written in the toolkit's XML format, but never with the toolkit's writer,
    because the file holds the login token:

    - the folder is made with mode 0700 and set to 0700 when it exists; every write goes to a new
      temporary file of mode 0600 in the folder ("<name>_temp<random>.settings"), flushed to disk
      and renamed over the file, so the file is 0600 after every write and never seen half
      written;
    - writers of the file hold an advisory lock on its folder; at construction, under that lock,
      temporary files left by writers that were killed are removed;
    - a file that exists but cannot be read (no permission, not XML, not a settings file) is moved
      aside to "<name>.damaged" (or "<name>.damaged-2", "-3"... : an earlier one is never
      replaced) and the settings start from the defaults. `getDamageReport` then says what
      happened, for the log. When it cannot be moved aside it stays untouched and nothing is
      written over it in this session.

    A change is written 3 s after it (`Options::millisecondsBeforeSaving`: 0 writes at once, a
    negative value never by itself), by `writeIfNeeded`, and at destruction.

    Threads: values may be read and changed from any thread (the toolkit's lock); the delayed write
    runs on the message thread; `writeIfNeeded` runs on the calling thread under the same lock. */
class SettingsFile final : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options);
    ~SettingsFile() override;

    /** Writes the values when a change has not been written yet. Returns false when the write
        failed (the values then stay marked as unwritten) or is not allowed (see above). */
    bool writeIfNeeded();

    /** When the file could not be read at construction: what was wrong, and where the file was
        put (or that it stayed and will not be written). */
    const std::optional<juce::String>& getDamageReport() const { return damageReport; }

    /** Names of the temporary files a writer makes beside `file`. */
    static juce::String temporaryFilePattern (const juce::File& file);

protected:
    void propertyChanged() override;

private:
    struct WriteTimer : juce::Timer
    {
        explicit WriteTimer (SettingsFile& f) : owner (f) {}
        void timerCallback() override;
        SettingsFile& owner;
    };

    bool write();

    const juce::File settingsFile;
    const int millisecondsBeforeWriting;
    bool writable = true;
    std::optional<juce::String> damageReport;
    WriteTimer writeTimer{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
} // namespace varno
