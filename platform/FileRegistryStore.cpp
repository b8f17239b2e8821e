/*
 * Implements the registry over files. Each public operation resolves its key to a hive file and
 * then goes through `read` (shared lock, fresh parse) or `modify` (exclusive lock, parse, change,
 * atomic rewrite), passing a lambda that walks the XML tree along the key path. Key and value
 * names match ignoring case. A file that fails to parse reads as an empty root and is moved aside
 * under a damaged name before any write replaces it. removeLeftovers deletes stale temporary files
 * only while it holds each store file's exclusive lock.
 */
#include "platform/FileRegistryStore.h"

#include "base/XmlReader.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varno::platform
{
namespace
{
const juce::Identifier rootTag ("VarnoRegistry");
const juce::Identifier keyTag ("Key");
const juce::Identifier valueTag ("Value");

/** A key after view resolution: which file, and the path inside it. */
struct Location
{
    RegistryHive hive;
    bool view32;
    juce::StringArray path;
};

// Example: HKLM with path SOFTWARE, WOW6432Node, Vendor in view64 becomes view32 with path
// SOFTWARE, Vendor, so both spellings reach the -32 file. Only index 1 is removed, so a
// WOW6432Node deeper in the path stays as it is.
Location locate (const RegistryKey& key)
{
    Location location{ key.hive, key.view == RegistryView::view32, key.path };
    // On a 64-bit system the 32-bit view of HKLM\SOFTWARE shows as HKLM\SOFTWARE\WOW6432Node.
    if (key.hive == RegistryHive::localMachine && key.path.size() >= 2 && key.path[0].equalsIgnoreCase ("SOFTWARE")
        && key.path[1].equalsIgnoreCase ("WOW6432Node"))
    {
        location.view32 = true;
        location.path.remove (1);
    }
    return location;
}

// A lock on the store file itself would stay with the old file after each rename. The separate
// lock file stays the same file across writes.
juce::File lockFileFor (const juce::File& storeFile)
{
    return storeFile.getSiblingFile (storeFile.getFileName() + ".lock");
}

/** A store file's temporary files are named "<file>.tmp-<pid>-<random>". */
juce::String temporaryPrefix (const juce::File& storeFile)
{
    // writeAtomically names temporaries with this prefix and removeLeftovers matches it, so the
    // two always agree.
    return storeFile.getFileName() + ".tmp-";
}

struct Loaded
{
    // Null only when unreadable is set, because load returns before making the empty root;
    // otherwise it is the parsed root or a new empty one.
    std::unique_ptr<juce::XmlElement> root;
    bool damaged = false;    // the file exists but does not parse
    bool unreadable = false; // the file exists but cannot be read
};

/** True when `text` holds a processing instruction ("<?...") anywhere but at its start (the XML
    declaration). The store never writes one there, and the toolkit's parser never returns from one
    that is followed by text inside an element, so such a file is taken as damaged unparsed. */
bool hasInstructionAfterDeclaration (const juce::String& text)
{
    // Example: for "<?xml version=\"1.0\"?><VarnoRegistry><?x?>t</VarnoRegistry>" the declaration
    // is cut at its first "?>", and the rest still contains "<?", so the result is true. A
    // declaration that never closes leaves rest empty.
    auto rest = text.trimStart();
    if (rest.startsWith ("<?"))
        rest = rest.fromFirstOccurrenceOf ("?>", false, false);
    return rest.contains ("<?");
}

Loaded load (const juce::File& file)
{
    Loaded loaded;
    if (file.existsAsFile())
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
        {
            loaded.unreadable = true;
            return loaded;
        }
        const auto text = in.readEntireStreamAsString();
        // Text with a later processing instruction never reaches readXml, so root stays null and
        // the file counts as damaged.
        if (! hasInstructionAfterDeclaration (text))
            loaded.root = readXml (text);
        // XML that parses but has another root tag, such as <OtherRoot/>, is damaged too.
        if (loaded.root == nullptr || ! loaded.root->hasTagName (rootTag))
        {
            loaded.root.reset();
            loaded.damaged = true;
        }
    }
    if (loaded.root == nullptr)
        loaded.root = std::make_unique<juce::XmlElement> (rootTag);
    return loaded;
}

/** Moves a damaged store file to a name that does not exist yet, never replacing another file. */
bool keepAside (const juce::File& file)
{
    // Example: HKEY_CURRENT_USER-64.xml moves to HKEY_CURRENT_USER-64.damaged.xml, then to
    // HKEY_CURRENT_USER-64.damaged-2.xml, and so on, up to 9999 names.
    const auto stem = file.getFileNameWithoutExtension() + ".damaged";
    for (int n = 1; n < 10000; ++n)
    {
        const auto aside = file.getSiblingFile (stem + (n > 1 ? "-" + juce::String (n) : juce::String()) + ".xml");
        // link fails with EEXIST rather than replacing an existing name, which keeps earlier
        // damaged copies. Any other error gives up, and unlinking the original completes the move.
        if (::link (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
            return ::unlink (file.getFullPathName().toRawUTF8()) == 0;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/** Writes the document to a new temporary file beside `file` and renames it over `file`. */
bool writeAtomically (const juce::File& file, const juce::XmlElement& root)
{
    const auto text = root.toString();
    const auto* utf8 = text.toRawUTF8();
    const auto size = strlen (utf8);

    // The namer yields names such as "HKEY_LOCAL_MACHINE-64.xml.tmp-1234-1f": the prefix, this
    // process id and the random number in hexadecimal.
    return replaceFileAtomically (
        file, utf8, size,
        [&file] (int random)
        { return temporaryPrefix (file) + juce::String (::getpid()) + "-" + juce::String::toHexString (random); });
}

// The first case-insensitive match wins, so of two children that differ only in case, only the
// first can be reached.
juce::XmlElement* findChild (juce::XmlElement& parent, const juce::Identifier& tag, const juce::String& name)
{
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (child->getStringAttribute ("name").equalsIgnoreCase (name))
            return child;
    return nullptr;
}

// Walks one Key element per path step. With create, missing steps are appended as new Key
// elements, so the result is never null. An empty path returns the root itself.
juce::XmlElement* findKey (juce::XmlElement& root, const juce::StringArray& path, bool create)
{
    auto* element = &root;
    for (const auto& name : path)
    {
        auto* child = findChild (*element, keyTag, name);
        if (child == nullptr)
        {
            if (! create)
                return nullptr;
            child = element->createNewChildElement (keyTag);
            child->setAttribute ("name", name);
        }
        element = child;
    }
    return element;
}

// An element with a missing or unknown type yields nothing: getValue reports it as absent and
// listValues skips it.
std::optional<RegistryValue> valueOf (const juce::XmlElement& element)
{
    const auto type = element.getStringAttribute ("type");
    const auto data = element.getStringAttribute ("data");
    if (type == "text")
        return RegistryValue::fromText (data);
    if (type == "binary")
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (data);
        return RegistryValue::fromBytes (bytes);
    }
    return std::nullopt;
}

// Bytes are written as hexadecimal with no separators (group size 0), for example bytes 0, 255, 16
// give "00ff10", which valueOf reads back.
void store (juce::XmlElement& element, const RegistryValue& value)
{
    if (value.type == RegistryValue::Type::text)
    {
        element.setAttribute ("type", "text");
        element.setAttribute ("data", value.text);
    }
    else
    {
        element.setAttribute ("type", "binary");
        element.setAttribute ("data",
                              juce::String::toHexString (value.bytes.getData(), (int) value.bytes.getSize(), 0));
    }
}

// Ties under case-insensitive order are broken by the case-sensitive compare, so "Alpha" sorts
// before "alpha" and the order stays fixed.
bool lessIgnoringCase (const juce::String& a, const juce::String& b)
{
    const auto order = a.compareIgnoreCase (b);
    return order != 0 ? order < 0 : a.compare (b) < 0;
}
} // namespace

FileRegistryStore::FileRegistryStore (juce::File folderToUse) : folder (std::move (folderToUse)) {}

juce::File FileRegistryStore::defaultFolder()
{
    return applicationDataFolder().getChildFile ("VarnoRegistry");
}

juce::File FileRegistryStore::fileFor (RegistryHive hive, RegistryView view) const
{
    // Any view other than view32, the default one included, maps to the -64 file.
    return folder.getChildFile (hiveName (hive) + (view == RegistryView::view32 ? "-32.xml" : "-64.xml"));
}

void FileRegistryStore::removeLeftovers()
{
    juce::StringArray storeNames;
    // Groups leftovers by the text before the last ".tmp-". For example,
    // "HKEY_LOCAL_MACHINE-64.xml.tmp-999999-dead" gives "HKEY_LOCAL_MACHINE-64.xml", and each
    // store name is listed once.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.tmp-*", juce::File::findFiles))
        storeNames.addIfNotAlreadyThere (entry.getFile().getFileName().upToLastOccurrenceOf (".tmp-", false, false));

    for (const auto& storeName : storeNames)
    {
        // A writer holds the exclusive lock from creating its temporary file until it has renamed
        // or removed it, so whatever is left while this lock is held belongs to no running writer.
        const auto storeFile = folder.getChildFile (storeName);
        // Waits for any writer of this store file to finish. If the lock cannot be taken at all,
        // this store's leftovers stay.
        FileLock lock (lockFileFor (storeFile), FileLock::On::lockFile, true);
        if (! lock.isHeld())
            continue;
        // The files are listed again under the lock, so the list holds only temporaries that no
        // running writer owns.
        for (const auto& leftover :
             folder.findChildFiles (juce::File::findFiles, false, temporaryPrefix (storeFile) + "*"))
            leftover.deleteFile();
    }
}

template <typename Result>
Result FileRegistryStore::read (const RegistryKey& key, Result whenUnreadable,
                                const std::function<Result (juce::XmlElement&, const juce::StringArray&)>& reader)
{
    const auto location = locate (key);
    const auto file = fileFor (location.hive, location.view32 ? RegistryView::view32 : RegistryView::view64);
    // With no store file yet, the reader runs on an empty root, and no lock file is created.
    if (! file.exists())
    {
        juce::XmlElement empty (rootTag);
        return reader (empty, location.path);
    }

    {
        // The shared lock lets readers run together and only waits for a writer. The read goes
        // ahead whether or not the lock was taken.
        FileLock lock (lockFileFor (file), FileLock::On::lockFile, false);
        auto loaded = load (file);
        if (loaded.unreadable)
            return whenUnreadable;
        // A damaged file leaves this block, which drops the shared lock first. An exclusive lock
        // on a fresh descriptor would otherwise wait on this object's own shared lock.
        if (! loaded.damaged)
            return reader (*loaded.root, location.path);
    }

    // A damaged file: take the exclusive lock to keep it aside, unless another process did so.
    FileLock lock (lockFileFor (file), FileLock::On::lockFile, true);
    // The file is loaded again because another process may have moved it aside or rewritten it
    // between the two locks. Only damage still present is kept aside.
    auto loaded = load (file);
    if (loaded.unreadable)
        return whenUnreadable;
    // If the exclusive lock was not taken, the damaged file still reads as empty but stays in
    // place.
    if (loaded.damaged && lock.isHeld())
        keepAside (file);
    return reader (*loaded.root, location.path);
}

bool FileRegistryStore::modify (const RegistryKey& key,
                                const std::function<Change (juce::XmlElement&, const juce::StringArray&)>& change)
{
    const auto location = locate (key);
    const auto view = location.view32 ? RegistryView::view32 : RegistryView::view64;
    const auto file = fileFor (location.hive, view);
    // Several threads and processes may make the folder at once: one that exists counts as made.
    if (! createFolder (folder))
        return false;

    // The exclusive lock is held through load, change and rename, so concurrent writers apply
    // their changes one after another and none is lost.
    FileLock lock (lockFileFor (file), FileLock::On::lockFile, true);
    if (! lock.isHeld())
        return false;

    auto loaded = load (file);
    // Damage must be moved aside before anything is written. Otherwise the rename would replace
    // it, so the change fails instead.
    if (loaded.unreadable || (loaded.damaged && ! keepAside (file)))
        return false;

    const auto outcome = change (*loaded.root, location.path);
    if (outcome == Change::failed)
        return false;
    // Nothing is written, and the file stays exactly as it was.
    if (outcome == Change::unchanged)
        return true;

    loaded.root->setAttribute ("hive", hiveName (location.hive));
    loaded.root->setAttribute ("view", view == RegistryView::view32 ? "32" : "64");
    return writeAtomically (file, *loaded.root);
}

std::optional<RegistryValue> FileRegistryStore::getValue (const RegistryKey& key, const juce::String& name)
{
    return read<std::optional<RegistryValue>> (key, std::nullopt,
                                               [&] (juce::XmlElement& root, const juce::StringArray& path)
                                               {
                                                   auto* element = findKey (root, path, false);
                                                   if (element == nullptr)
                                                       return std::optional<RegistryValue>();
                                                   auto* value = findChild (*element, valueTag, name);
                                                   return value != nullptr ? valueOf (*value) : std::nullopt;
                                               });
}

bool FileRegistryStore::setValue (const RegistryKey& key, const juce::String& name, const RegistryValue& value)
{
    // A value directly under the hive root is refused: the path must name at least one key.
    if (key.path.isEmpty())
        return false;
    return modify (key,
                   [&] (juce::XmlElement& root, const juce::StringArray& path)
                   {
                       auto* element = findKey (root, path, true);
                       auto* existing = findChild (*element, valueTag, name);
                       if (existing != nullptr)
                       {
                           // Writing an equal value succeeds without rewriting the file.
                           if (valueOf (*existing) == value)
                               return Change::unchanged;
                       }
                       else
                       {
                           existing = element->createNewChildElement (valueTag);
                           existing->setAttribute ("name", name);
                       }
                       store (*existing, value);
                       return Change::changed;
                   });
}

bool FileRegistryStore::deleteValue (const RegistryKey& key, const juce::String& name)
{
    return modify (key,
                   [&] (juce::XmlElement& root, const juce::StringArray& path)
                   {
                       auto* element = findKey (root, path, false);
                       auto* value = element != nullptr ? findChild (*element, valueTag, name) : nullptr;
                       // A missing key or value fails, so deleting the same value twice gives
                       // false the second time.
                       if (value == nullptr)
                           return Change::failed;
                       element->removeChildElement (value, true);
                       return Change::changed;
                   });
}

bool FileRegistryStore::deleteKey (const RegistryKey& key)
{
    // An empty path would name the hive itself. This check also keeps path.size() - 1 from being
    // -1 below.
    if (key.path.isEmpty())
        return false;
    return modify (key,
                   [&] (juce::XmlElement& root, const juce::StringArray& path)
                   {
                       // Example: for path SOFTWARE, A, B the parent path is SOFTWARE, A, and
                       // child B is removed with everything under it.
                       auto parentPath = path;
                       parentPath.remove (parentPath.size() - 1);
                       auto* parent = findKey (root, parentPath, false);
                       auto* element = parent != nullptr ? findChild (*parent, keyTag, path[path.size() - 1]) : nullptr;
                       if (element == nullptr)
                           return Change::failed;
                       parent->removeChildElement (element, true);
                       return Change::changed;
                   });
}

bool FileRegistryStore::keyExists (const RegistryKey& key)
{
    // An empty path finds the root, so a hive exists even when it has no file.
    return read<bool> (key, false,
                       [] (juce::XmlElement& root, const juce::StringArray& path)
                       { return findKey (root, path, false) != nullptr; });
}

std::optional<juce::StringArray> FileRegistryStore::listSubkeys (const RegistryKey& key)
{
    using Result = std::optional<juce::StringArray>;
    return read<Result> (key, std::nullopt,
                         [] (juce::XmlElement& root, const juce::StringArray& path) -> Result
                         {
                             auto* element = findKey (root, path, false);
                             // A missing key gives nullopt, while an existing key without subkeys
                             // gives an empty list.
                             if (element == nullptr)
                                 return std::nullopt;
                             juce::StringArray names;
                             for (auto* child : element->getChildWithTagNameIterator (keyTag))
                                 names.add (child->getStringAttribute ("name"));
                             // The file keeps keys in insertion order, so they are sorted on every
                             // call.
                             std::sort (names.begin(), names.end(), lessIgnoringCase);
                             return names;
                         });
}

std::optional<std::vector<std::pair<juce::String, RegistryValue>>>
FileRegistryStore::listValues (const RegistryKey& key)
{
    using Result = std::optional<std::vector<std::pair<juce::String, RegistryValue>>>;
    return read<Result> (key, std::nullopt,
                         [] (juce::XmlElement& root, const juce::StringArray& path) -> Result
                         {
                             auto* element = findKey (root, path, false);
                             if (element == nullptr)
                                 return std::nullopt;
                             std::vector<std::pair<juce::String, RegistryValue>> values;
                             for (auto* child : element->getChildWithTagNameIterator (valueTag))
                                 if (auto value = valueOf (*child))
                                     values.emplace_back (child->getStringAttribute ("name"), std::move (*value));
                             std::stable_sort (values.begin(), values.end(),
                                               [] (const auto& a, const auto& b)
                                               { return lessIgnoringCase (a.first, b.first); });
                             return values;
                         });
}
} // namespace varno::platform
