#include "app/MainWindow.h"

namespace varno
{
namespace
{
const char* const windowPositionKey = "lastMainWindowPos";

/** Paints the waiting text until the page is shown. */
class WaitingComponent : public juce::Component
{
public:
    WaitingComponent() { setSize (1600, 1200); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff000000));
        g.setColour (juce::Colour (0xffffffff));
        g.setFont (juce::Font (24.0f, juce::Font::plain));
        g.drawText ("Please wait...", getLocalBounds(), juce::Justification::centred, true);
    }
};
} // namespace

juce::Rectangle<int> MainWindow::firstSize (std::optional<juce::Rectangle<int>> workArea)
{
    if (! workArea)
        return { 1024, 768 };
    const int width = workArea->getWidth() >= 1600 ? 1600 : workArea->getWidth() >= 1280 ? 1280 : 1024;
    const int height = workArea->getHeight() >= 1024 ? 1024 : 768;
    return { width, height };
}

MainWindow::MainWindow (const juce::String& name, juce::PropertiesFile* propertiesFile, bool /*debugMode*/,
                        const juce::String& /*userAgentSuffix*/)
    : DocumentWindow (name,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons, true)
    , appSettings (propertiesFile)
    , properties (propertiesFile)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new WaitingComponent(), true);
    setResizable (true, true);

    std::optional<juce::Rectangle<int>> workArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        workArea = display->userArea;
    const auto size = firstSize (workArea);
    centreWithSize (size.getWidth(), size.getHeight());

    setResizeLimits (minimumWidth, minimumHeight, maximumSize, maximumSize);

    if (properties != nullptr)
        if (const auto state = properties->getValue (windowPositionKey); state.isNotEmpty())
            restoreWindowStateFromString (state);

    setVisible (true);
}

MainWindow::~MainWindow()
{
    if (properties != nullptr)
        properties->setValue (windowPositionKey, getWindowStateAsString());
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

bool MainWindow::hasJobs() const
{
    return false;
}

void MainWindow::stopAllJobs (bool /*keepTempFiles*/) {}

void MainWindow::goToURL (const juce::URL& /*url*/) {}
} // namespace varno
