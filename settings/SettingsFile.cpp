#include "settings/SettingsFile.h"

#include "base/XmlReader.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/SpecialFolders.h"
#include "settings/AppSettings.h"

#include <cstring>

namespace varno
{
namespace
{
/** Why the toolkit could not read `file`: the system's reason, or the XML parser's. */
juce::String whyUnreadable (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return in.getStatus().getErrorMessage();
    juce::XmlDocument document (in.readEntireStreamAsString());
    const auto root = document.getDocumentElement();
    if (root == nullptr)
    {
        const auto error = document.getLastParseError();
        return error.isNotEmpty() ? "not XML: " + error : juce::String ("not XML");
    }
    return "not a settings file (its root element is <" + root->getTagName() + ">)";
}

/** Moves `file` to "<name>.damaged", or the first free "<name>.damaged-N"; never replaces a file.
    Returns the new name, or none when the file could not be moved. */
std::optional<juce::File> keepAside (const juce::File& file)
{
    const auto base = file.getFileName() + ".damaged";
    for (int n = 1; n < 10000; ++n)
    {
        const auto aside = file.getSiblingFile (n > 1 ? base + "-" + juce::String (n) : base);
        const auto outcome = platform::moveFileWithoutReplacing (file, aside);
        if (outcome == platform::MoveOutcome::moved)
            return aside;
        if (outcome == platform::MoveOutcome::failed)
            return std::nullopt;
    }
    return std::nullopt;
}

juce::PropertiesFile::Options withoutToolkitWrites (juce::PropertiesFile::Options options)
{
    options.doNotSave = true;              // the toolkit's writer gives the file the umask's mode
    options.millisecondsBeforeSaving = -1; // the delay is this class's own timer
    return options;
}
} // namespace

juce::String SettingsFile::temporaryFilePattern (const juce::File& file)
{
    // The toolkit's own temporary names, so that what earlier versions left is found too.
    return file.getFileNameWithoutExtension() + "_temp*" + file.getFileExtension();
}

SettingsFile::SettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options)
    : juce::PropertiesFile (file, withoutToolkitWrites (options)),
      settingsFile (file),
      millisecondsBeforeWriting (options.millisecondsBeforeSaving)
{
    const auto folder = file.getParentDirectory();
    platform::createPrivateFolder (folder);
    restrictSettingsFileAccess (file);

    {
        // Every writer holds this lock while its temporary file exists: what is left now was left
        // by a writer that was killed.
        const platform::FileLock lock (folder, platform::FileLock::On::folder);
        if (lock.isHeld())
            for (const auto& leftover :
                 folder.findChildFiles (juce::File::findFiles, false, temporaryFilePattern (file)))
                leftover.deleteFile();
    }

    if (isValidFile())
        return;

    auto report = "Settings file " + file.getFullPathName() + " cannot be read (" + whyUnreadable (file) + "); ";
    if (const auto aside = keepAside (file))
    {
        report << "kept as " << aside->getFullPathName() << ", starting from the defaults";
    }
    else
    {
        report << "it stays as it is and the settings of this session will not be saved";
        writable = false;
    }
    damageReport = report;
}

SettingsFile::~SettingsFile()
{
    writeTimer.stopTimer();
    writeIfNeeded();
}

void SettingsFile::WriteTimer::timerCallback()
{
    stopTimer();
    owner.writeIfNeeded();
}

void SettingsFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();
    if (millisecondsBeforeWriting > 0)
        writeTimer.startTimer (millisecondsBeforeWriting);
    else if (millisecondsBeforeWriting == 0)
        writeIfNeeded();
}

bool SettingsFile::writeIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    if (! needsToBeSaved())
        return true;
    if (! writable || ! write())
        return false;
    setNeedsToBeSaved (false);
    return true;
}

bool SettingsFile::write()
{
    // The toolkit's XML format: a value that parses as XML is stored as a child element.
    juce::XmlElement document ("PROPERTIES");
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", values.getAllKeys()[i]);
        if (auto child = readXml (values.getAllValues()[i]))
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", values.getAllValues()[i]);
    }
    const auto text = document.toString();
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);

    const auto folder = settingsFile.getParentDirectory();
    if (! platform::createPrivateFolder (folder))
        return false;
    const platform::FileLock lock (folder, platform::FileLock::On::folder);
    if (! lock.isHeld())
        return false;

    return platform::replaceFileAtomically (settingsFile, utf8, size,
                                            [this] (int random)
                                            {
                                                return settingsFile.getFileNameWithoutExtension() + "_temp"
                                                       + juce::String::toHexString (random)
                                                       + settingsFile.getFileExtension();
                                            });
}
} // namespace varno
