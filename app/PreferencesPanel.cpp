#include "app/PreferencesPanel.h"

#include "app/AppInfo.h"
#include "app/FolderPropertyComponent.h"

namespace varno
{
PreferencesPanel::PreferencesPanel (AppSettings* settings)
    : appSettings (settings)
{
    setLookAndFeel (this);
    juce::LookAndFeel::setColour (juce::BooleanPropertyComponent::backgroundColourId,
                                  juce::Colour (0x00000000));
    juce::LookAndFeel::setColour (juce::BooleanPropertyComponent::outlineColourId, juce::Colour (0x00000000));
    juce::LookAndFeel::setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));

    installFolderValue = appSettings->getInstallFolder().getFullPathName();
    tmpFolderValue = appSettings->getTmpFolder (false).getFullPathName();
    directDownloadValue = appSettings->getDirectDownload();
    silentInstallValue = appSettings->getSilentInstall();
    autoInstallValue = appSettings->getAutoInstall();

    propertyPanel.addProperties (
        {new FolderPropertyComponent (installFolderValue, "Install Folder"),
         new FolderPropertyComponent (tmpFolderValue, "Temporary Download Folder"),
         new juce::BooleanPropertyComponent (directDownloadValue, "Force Direct Download", "Enabled"),
         new juce::BooleanPropertyComponent (silentInstallValue, "Silent Install", "Enabled"),
         new juce::BooleanPropertyComponent (autoInstallValue, "Automatic Install", "Enabled")},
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
    setLookAndFeel (nullptr);
    appSettings->setInstallFolder (juce::File (installFolderValue.toString()));
    appSettings->setTmpFolder (juce::File (tmpFolderValue.toString()));
    appSettings->setDirectDownload (static_cast<bool> (directDownloadValue.getValue()));
    appSettings->setSilentInstall (static_cast<bool> (silentInstallValue.getValue()));
    appSettings->setAutoInstall (static_cast<bool> (autoInstallValue.getValue()));
}

void PreferencesPanel::resized()
{
    propertyPanel.setBounds (
        getLocalBounds().withTrimmedTop (20).withTrimmedLeft (20).withTrimmedRight (20).withTrimmedBottom (
            5));
    versionLabel.setBounds (10, getHeight() - 50, getWidth() - 20, 40);
}

juce::Button* PreferencesPanel::createFilenameComponentBrowseButton (const juce::String& text)
{
    auto* button = new juce::TextButton (text, "click to browse for a different file");
    button->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xb2808080));
    return button;
}

juce::Rectangle<int>
PreferencesPanel::getPropertyComponentContentPosition (juce::PropertyComponent& component)
{
    const int labelWidth = component.getWidth() / 3;
    return {labelWidth, 1, component.getWidth() - labelWidth - 1, component.getHeight() - 3};
}

void PreferencesPanel::drawPropertyComponentLabel (juce::Graphics& g, int, int height,
                                                   juce::PropertyComponent& component)
{
    auto colour = juce::Colour (0xffa6a6a6);
    if (!component.isEnabled())
        colour = colour.withMultipliedAlpha (0.6f);
    g.setColour (colour);
    g.setFont ((float)juce::jmin (height, 24) * 0.75f);

    const auto content = getPropertyComponentContentPosition (component);
    g.drawFittedText (component.getName(), 3, content.getY(), content.getX() - 10, content.getHeight(),
                      juce::Justification::centredRight, 1);
}
} // namespace varno
