#pragma once

#include "platform/RegistryStore.h"

namespace varno::platform
{
/** The registry store kept in files: one XML file per hive and view in one folder, named after the
    hive and the view ("HKEY_LOCAL_MACHINE-64.xml"). The files are shared by every process of the
    user (this application, installers, tavik-reg):

    - each operation takes an advisory lock (flock) on the file's lock file ("<file>.lock"), shared
      for reads and exclusive for changes, and reads the file afresh; nothing is cached;
    - a change is written to a temporary file in the same folder, flushed to disk and renamed over
      the store file, so that a reader sees either the old or the new file, never a part of one;
      the lock of a change is one flock per operation on a descriptor of its own, so it excludes
      other threads of the same process as well as other processes;
    - a store file that does not parse reads as an empty hive; it is kept aside under a new name
      ("HKEY_LOCAL_MACHINE-64.damaged.xml", then "-2", "-3"...) before anything is written, and is
      never overwritten.

    Under HKEY_LOCAL_MACHINE, a path through "SOFTWARE\WOW6432Node" names the 32-bit view's
    "SOFTWARE" key in either view, as it does on a 64-bit system.

    File format (UTF-8 XML):
        <VarnoRegistry hive="HKEY_LOCAL_MACHINE" view="64">
          <Key name="SOFTWARE">
            <Value name="Publisher" type="text" data="Varno"/>
            <Value name="Blob" type="binary" data="00ff10"/>   (bytes as hexadecimal)
            <Key name="...">...</Key>
          </Key>
        </VarnoRegistry>

    Thread-safe; several processes may use one folder at once. */
class FileRegistryStore final : public RegistryStore
{
public:
    /** A store in `folder`, which is created when something is first written. */
    explicit FileRegistryStore (juce::File folder);

    /** The user's store folder: application data ($XDG_CONFIG_HOME or ~/.config) + "VarnoRegistry". */
    static juce::File defaultFolder();

    /** Removes the temporary files that writers killed before their rename left behind
        ("<store file>.tmp-<pid>-<random>"). The temporary file of a write in progress is never
        touched: each store file's leftovers are removed under its exclusive lock, which every
        writer holds for as long as its temporary file exists. Any thread; meant for the start of
        the application. */
    void removeLeftovers();

    /** The file holding a hive in a view (the default view is the 64-bit one). */
    juce::File fileFor (RegistryHive hive, RegistryView view) const;

    std::optional<RegistryValue> getValue (const RegistryKey& key, const juce::String& name) override;
    bool setValue (const RegistryKey& key, const juce::String& name, const RegistryValue& value) override;
    bool deleteValue (const RegistryKey& key, const juce::String& name) override;
    bool deleteKey (const RegistryKey& key) override;
    bool keyExists (const RegistryKey& key) override;
    std::optional<juce::StringArray> listSubkeys (const RegistryKey& key) override;
    std::optional<std::vector<std::pair<juce::String, RegistryValue>>> listValues (const RegistryKey& key) override;

private:
    enum class Change
    {
        failed,
        unchanged,
        changed,
    };

    template <typename Result>
    Result read (const RegistryKey& key, Result whenUnreadable,
                 const std::function<Result (juce::XmlElement& root, const juce::StringArray& path)>& reader);
    bool modify (const RegistryKey& key,
                 const std::function<Change (juce::XmlElement& root, const juce::StringArray& path)>& change);

    juce::File folder;
};
} // namespace varno::platform
