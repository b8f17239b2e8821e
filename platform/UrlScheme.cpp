/*
 * Registers a URL scheme with the Linux desktop. It writes a desktop entry whose Exec line comes
 * from desktopExecLine, then merges a default-handler line into mimeapps.list through
 * withDefaultHandler. Both files are written to a temporary file that then replaces the target, so
 * a reader sees either the old text or the new text.
 */
#include "platform/UrlScheme.h"

#include "platform/SpecialFolders.h"

namespace varno::platform
{
namespace
{
constexpr const char* defaultsGroup = "[Default Applications]";

bool writeAtomically (const juce::File& file, const juce::String& text)
{
    // The result is not checked; a folder that cannot be made shows up as the write failing.
    file.getParentDirectory().createDirectory();
    // The temporary file is made next to the target, so overwriting the target replaces it within
    // the same folder.
    juce::TemporaryFile temporary (file);
    // The text is written as plain UTF-8 without a byte-order mark, with "\n" line ends.
    return temporary.getFile().replaceWithText (text, false, false, "\n")
           && temporary.overwriteTargetFileWithTemporary();
}
} // namespace

juce::String desktopExecLine (const juce::File& executable)
{
    const auto path = executable.getFullPathName();

    // A path without reserved characters stays bare: xdg-open's generic mode (no desktop
    // environment) does not understand quoted programs. Otherwise it is quoted, where ", `, $ and a backslash
    // take a backslash, which the desktop-entry string escape then doubles.
    if (! path.containsAnyOf (" \t\n\"'\\><~|&;$*?#()`%"))
        return path + " %u";

    juce::String quoted;
    for (auto c : path)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';
        quoted << c;
    }
    // Example: "/a/$x" becomes "/a/\$x" after the loop, then "/a/\\$x" once every backslash is
    // doubled. A % becomes %% because % starts a field code in a desktop entry.
    quoted = quoted.replace ("\\", "\\\\").replace ("%", "%%");
    // Example: "/opt/Varno Tavik/x" gives "\"/opt/Varno Tavik/x\" %u".
    return "\"" + quoted + "\" %u";
}

juce::String withDefaultHandler (const juce::String& mimeapps, const juce::String& mimeType,
                                 const juce::String& desktopFile)
{
    juce::StringArray lines;
    lines.addLines (mimeapps);
    // Trailing blank lines are dropped, so a new group follows exactly one blank line and the
    // result ends with a single newline.
    while (lines.size() > 0 && lines[lines.size() - 1].trim().isEmpty())
        lines.remove (lines.size() - 1);

    const auto entry = mimeType + "=" + desktopFile;
    int groupStart = -1;
    int groupEnd = lines.size();
    // groupStart is the first header that equals "[Default Applications]" once trimmed. groupEnd
    // is the next header after it, or the end of the text.
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.startsWithChar ('['))
        {
            if (groupStart >= 0)
            {
                groupEnd = i;
                break;
            }
            if (line == defaultsGroup)
                groupStart = i;
        }
    }

    if (groupStart < 0)
    {
        // A blank line separates the new group from earlier text; an empty file gets the group
        // alone.
        if (lines.size() > 0)
            lines.add ({});
        lines.add (defaultsGroup);
        lines.add (entry);
        return lines.joinIntoString ("\n") + "\n";
    }

    for (int i = groupStart + 1; i < groupEnd; ++i)
    {
        // Keys are compared after trimming, so "x-scheme-handler/a = old.desktop" is also
        // replaced. Only the first matching line in the group is changed.
        if (lines[i].upToFirstOccurrenceOf ("=", false, false).trim() == mimeType)
        {
            lines.set (i, entry);
            return lines.joinIntoString ("\n") + "\n";
        }
    }

    auto insertAt = groupEnd;
    // The entry goes above any blank lines that close the group. For example, in "[Default
    // Applications]\ntext/html=web.desktop\n\n[Other]", it lands after the text/html line and
    // keeps the blank line before [Other].
    while (insertAt > groupStart + 1 && lines[insertAt - 1].trim().isEmpty())
        --insertAt;
    lines.insert (insertAt, entry);
    return lines.joinIntoString ("\n") + "\n";
}

bool registerUrlScheme (const juce::String& scheme, const juce::String& applicationName, const juce::File& executable)
{
    const auto desktopName = scheme + ".desktop";
    const auto mimeType = "x-scheme-handler/" + scheme;

    juce::String entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << applicationName << "\n"
          << "Exec=" << desktopExecLine (executable) << "\n"
          << "MimeType=" << mimeType << ";\n"
          << "Terminal=false\n"
          << "NoDisplay=true\n"
          << "Categories=AudioVideo;Audio;\n";

    // programFilesFolder is XDG_DATA_HOME or ~/.local/share, so the entry lands in its
    // applications folder.
    const auto entryFile = programFilesFolder().getChildFile ("applications").getChildFile (desktopName);
    bool ok = writeAtomically (entryFile, entry);

    const auto mimeapps = applicationDataFolder().getChildFile ("mimeapps.list");
    const auto current = mimeapps.existsAsFile() ? mimeapps.loadFileAsString() : juce::String();
    const auto updated = withDefaultHandler (current, mimeType, desktopName);
    // An unchanged file is not rewritten, so registering at every start leaves mimeapps.list alone
    // once it is correct.
    if (updated != current)
        ok = writeAtomically (mimeapps, updated) && ok;
    return ok;
}
} // namespace varno::platform
