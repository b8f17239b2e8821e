/*
 * Builds the preferences panel. The constructor copies each setting into a juce::Value and gives
 * those Values to property rows in a single PropertyPanel; the destructor reads the Values back
 * into AppSettings, so no edit takes effect until the panel is destroyed. The panel is also its
 * own LookAndFeel, overriding how rows are laid out, how labels are drawn and how browse buttons
 * are made. A local speed-limit row edits its number as text in a Label whose editor gets an input
 * filter. The library folders row is owned by the property panel, and the panel keeps only a raw
 * pointer to it.
 */
#include "app/PreferencesPanel.h"

#include "app/FolderPropertyComponent.h"
#include "app/LibraryFoldersComponent.h"
#include "installed/LibraryIndex.h"
#include "settings/AppInfo.h"

namespace varno
{
namespace
{
/** A row that edits a number of MiB/s as text: digits and one decimal point, at most 8 characters,
    followed by its unit. */
class SpeedLimitPropertyComponent : public juce::PropertyComponent
{
public:
    // The label's text refers to the shared Value, so typing changes the panel's Value directly.
    // setEditable opens the editor on a single or double click, and losing focus keeps the typed
    // text.
    SpeedLimitPropertyComponent (const juce::Value& value, const juce::String& name) : PropertyComponent (name, 25)
    {
        field.getTextValue().referTo (value);
        field.setEditable (true, true, false);
        field.setColour (juce::Label::outlineColourId, juce::Colour (0xb2808080));
        field.setTooltip ("MiB/s; 0 for no limit");
        // The editor exists only while editing, so the filter is installed each time one appears;
        // false tells the editor not to take ownership of the member filter.
        field.onEditorShow = [this]
        {
            if (auto* editor = field.getCurrentTextEditor())
                editor->setInputFilter (&filter, false);
        };
        addAndMakeVisible (field);

        unit.setText ("MiB/s (0: no limit)", juce::dontSendNotification);
        unit.setColour (juce::Label::textColourId, juce::Colour (0xffa6a6a6));
        addAndMakeVisible (unit);
    }

    // The field takes the first 80 px of the content area to the right of the label, and the unit
    // text takes the rest after an 8 px gap.
    void resized() override
    {
        auto area = getLookAndFeel().getPropertyComponentContentPosition (*this);
        field.setBounds (area.removeFromLeft (80));
        unit.setBounds (area.withTrimmedLeft (8));
    }

    // Nothing to refresh, because the field follows the Value through referTo.
    void refresh() override {}

private:
    /** Digits and at most one decimal point. */
    struct NumberFilter : juce::TextEditor::InputFilter
    {
        // hasPoint is true only if the existing text has a point that the current selection will
        // not replace. A point is accepted once and any other non-digit is dropped, and the result
        // is then cut to the room left in 8 characters. Example: with all of "1.5" selected,
        // typing "2x.5.1 MiB" gives hasPoint false, accepted "2.51" and room 8 - (3 - 3) = 8, so
        // "2.51" goes in.
        juce::String filterNewText (juce::TextEditor& editor, const juce::String& newInput) override
        {
            const bool hasPoint =
                editor.getText().containsChar ('.') && ! editor.getHighlightedText().containsChar ('.');
            juce::String accepted;
            bool pointSeen = hasPoint;
            for (const auto c : newInput)
            {
                if (c == '.' && ! pointSeen)
                    pointSeen = true;
                else if (! juce::CharacterFunctions::isDigit (c))
                    continue;
                accepted += juce::String::charToString (c);
            }
            const auto room = 8 - (editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
            // jmax keeps the room at zero or above when the text is already longer than 8
            // characters, for example when it was set through the Value.
            return accepted.substring (0, juce::jmax (0, room));
        }
    };

    juce::Label field;
    juce::Label unit;
    NumberFilter filter;
};
} // namespace

PreferencesPanel::PreferencesPanel (AppSettings* settings) : appSettings (settings)
{
    // The panel is its own look, so the rows and their children use the overrides below. The
    // colours set next make the boolean rows' background and outline and the combo box outline
    // fully transparent.
    setLookAndFeel (this);
    juce::LookAndFeel::setColour (juce::BooleanPropertyComponent::backgroundColourId, juce::Colour (0x00000000));
    juce::LookAndFeel::setColour (juce::BooleanPropertyComponent::outlineColourId, juce::Colour (0x00000000));
    juce::LookAndFeel::setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));

    // Created with new because addProperties below hands ownership to propertyPanel; the member
    // pointer is only a handle to it.
    libraryFolders = new LibraryFoldersComponent (appSettings->getLibraryFolders(), "Library Folders");
    libraryFolders->enableMoves (*appSettings);
    tmpFolderValue = appSettings->getTmpFolder (false).getFullPathName();
    directDownloadValue = appSettings->getDirectDownload();
    silentInstallValue = appSettings->getSilentInstall();
    autoInstallValue = appSettings->getAutoInstall();
    maxDownloadRateValue = juce::String (appSettings->getMaxDownloadRate());
    // Any stored choice other than downloadAnyway shows as "ask".
    meteredConnectionsValue = appSettings->getMeteredConnections() == AppSettings::MeteredConnections::downloadAnyway
                                  ? "downloadAnyway"
                                  : "ask";
    juce::StringArray sources;
    for (const auto& source : appSettings->getLocalSources())
        sources.add (source.getFullPathName());
    // The folders are joined one per line for the multi-line text row, which the destructor splits
    // back into lines.
    localSourcesValue = sources.joinIntoString ("\n");
    mirrorUrlValue = appSettings->getMirrorUrl();
    const auto keepArchives = appSettings->getKeepArchivesFolder();
    // A default-constructed File means no folder and shows as empty text.
    keepArchivesValue = keepArchives == juce::File() ? juce::String() : keepArchives.getFullPathName();

    // The ten rows appear in this order, with 10 px of extra space between them. The choice row
    // pairs its labels with its stored values by index. The text rows allow 4000 characters on
    // several lines for the local sources, and 2000 characters on one line for the others.
    propertyPanel.addProperties (
        { libraryFolders, new FolderPropertyComponent (tmpFolderValue, "Temporary Download Folder"),
          new juce::BooleanPropertyComponent (directDownloadValue, "Force Direct Download", "Enabled"),
          new juce::BooleanPropertyComponent (silentInstallValue, "Silent Install", "Enabled"),
          new juce::BooleanPropertyComponent (autoInstallValue, "Automatic Install", "Enabled"),
          new SpeedLimitPropertyComponent (maxDownloadRateValue, "Download speed limit"),
          new juce::ChoicePropertyComponent (meteredConnectionsValue, "On metered connections",
                                             { "Ask", "Download anyway" }, { "ask", "downloadAnyway" }),
          new juce::TextPropertyComponent (localSourcesValue, "Local Sources", 4000, true),
          new juce::TextPropertyComponent (mirrorUrlValue, "Studio Mirror", 2000, false),
          new juce::TextPropertyComponent (keepArchivesValue, "Keep Archives Folder", 2000, false) },
        10);
    addAndMakeVisible (propertyPanel);

    versionLabel.setText (juce::String (AppInfo::version) + " x64", juce::dontSendNotification);
    versionLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff).withAlpha (0.8f));
    versionLabel.setJustificationType (juce::Justification::bottomRight);
    addAndMakeVisible (versionLabel);
}

PreferencesPanel::~PreferencesPanel()
{
    // Detaches the panel from itself as look. The LookAndFeel base is destroyed before the
    // Component base, and it must not still be in use at that point.
    setLookAndFeel (nullptr);
    // A folder that leaves the library takes what the client knew of it along.
    const auto folders = libraryFolders->getFolders();
    for (const auto& folder : appSettings->getLibraryFolders())
        if (! folders.contains (folder))
            installed::forgetFolderIndex (folder);
    appSettings->setLibraryFolders (folders);
    appSettings->setTmpFolder (juce::File (tmpFolderValue.toString()));
    appSettings->setDirectDownload (static_cast<bool> (directDownloadValue.getValue()));
    appSettings->setSilentInstall (static_cast<bool> (silentInstallValue.getValue()));
    appSettings->setAutoInstall (static_cast<bool> (autoInstallValue.getValue()));
    // Empty or non-numeric text reads as 0; "2.51" becomes 2.51.
    appSettings->setMaxDownloadRate (maxDownloadRateValue.toString().getDoubleValue());
    appSettings->setMeteredConnections (meteredConnectionsValue.toString() == "downloadAnyway"
                                            ? AppSettings::MeteredConnections::downloadAnyway
                                            : AppSettings::MeteredConnections::ask);
    juce::Array<juce::File> sources;
    // Each line is trimmed, and blank or relative lines are dropped; "  /mnt/nas/archives " is
    // kept as /mnt/nas/archives, while "not/absolute" is lost.
    for (const auto& line : juce::StringArray::fromLines (localSourcesValue.toString()))
        if (juce::File::isAbsolutePath (line.trim()))
            sources.add (juce::File (line.trim()));
    appSettings->setLocalSources (sources);
    appSettings->setMirrorUrl (mirrorUrlValue.toString());
    const auto keepArchives = keepArchivesValue.toString().trim();
    // Empty or relative text clears the setting to a default File.
    appSettings->setKeepArchivesFolder (juce::File::isAbsolutePath (keepArchives) ? juce::File (keepArchives)
                                                                                  : juce::File());
}

void PreferencesPanel::resized()
{
    // Leaves 20 px margins at the top, left and right, and 5 px at the bottom; the version label
    // is a 40 px band ending 10 px above the bottom. At 720 by 360 this gives (20, 20, 680, 335)
    // and (10, 310, 700, 40).
    propertyPanel.setBounds (
        getLocalBounds().withTrimmedTop (20).withTrimmedLeft (20).withTrimmedRight (20).withTrimmedBottom (5));
    versionLabel.setBounds (10, getHeight() - 50, getWidth() - 20, 40);
}

juce::Button* PreferencesPanel::createFilenameComponentBrowseButton (const juce::String& text)
{
    // A new button is made on every call, with its outline colour set under the ComboBox colour
    // id.
    auto* button = new juce::TextButton (text, "click to browse for a different file");
    button->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xb2808080));
    return button;
}

juce::Rectangle<int> PreferencesPanel::getPropertyComponentContentPosition (juce::PropertyComponent& component)
{
    // The label gets the left third, and the content takes the rest, less 1 px at the right, 1 px
    // at the top and 2 px at the bottom. A 680 px row gives a label width of 226 and content
    // starting at x 226 with a width of 453.
    const int labelWidth = component.getWidth() / 3;
    return { labelWidth, 1, component.getWidth() - labelWidth - 1, component.getHeight() - 3 };
}

void PreferencesPanel::drawPropertyComponentLabel (juce::Graphics& g, int, int height,
                                                   juce::PropertyComponent& component)
{
    // Disabled rows draw their label at 60 % of this colour's alpha.
    auto colour = juce::Colour (0xffa6a6a6);
    if (! component.isEnabled())
        colour = colour.withMultipliedAlpha (0.6f);
    g.setColour (colour);
    // The font is three quarters of the row height, with the height capped at 24, so it never
    // exceeds 18.
    g.setFont ((float) juce::jmin (height, 24) * 0.75f);

    const auto content = getPropertyComponentContentPosition (component);
    // The name is right-aligned on one line, ending 10 px before the content area starts.
    g.drawFittedText (component.getName(), 3, content.getY(), content.getX() - 10, content.getHeight(),
                      juce::Justification::centredRight, 1);
}
} // namespace varno
