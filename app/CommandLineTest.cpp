/*
 * Table-driven checks of command-line interpretation, the debug switch, and the main window's
 * first size for several work areas.
 */
#include "app/CommandLine.h"
#include "app/MainWindow.h"

#include <gtest/gtest.h>

namespace varno
{
TEST (CommandLine, IsInterpretedAsTheApplicationsLinksAndWebAddresses)
{
    const juce::String base = "https://store.test";
    const juce::String debug = "5E7A9C13-2D64-4B8F-9A05-C3E8D6A4E9C2";
    struct Case
    {
        juce::String line;
        bool logged;
        std::optional<juce::String> address;
        bool debugMode;
    };
    // The debug switch counts wherever it appears, but a line that starts with it is neither
    // logged nor opened; a scheme written in upper case is not recognised.
    const Case cases[] = {
        { "varnotavik://open", true, std::nullopt, false },
        { "varnotavik://open?from=mail", true, std::nullopt, false },
        { "varnotavik://library/sounds", true, "https://store.test/library/sounds", false },
        { "https://store.test/news more words", true, "https://store.test/news", false },
        { "http://store.test/a", true, "http://store.test/a", false },
        { "varnotavik://library " + debug, true, "https://store.test/library " + debug, true },
        { debug + " varnotavik://library", false, std::nullopt, true },
        { "", false, std::nullopt, false },
        { "VARNOTAVIK://library", false, std::nullopt, false },
        { "--some-flag", false, std::nullopt, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line.toStdString());
        const auto action = interpretCommandLine (c.line, base);
        EXPECT_EQ (action.log, c.logged);
        EXPECT_EQ (action.address, c.address);
        EXPECT_EQ (isDebugCommandLine (c.line), c.debugMode);
    }
}

TEST (MainWindowSize, FirstSizeFollowsTheWorkArea)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        juce::Rectangle<int> size;
    };
    // Per these cases, a large work area caps the size at 1600x1024, while an area smaller than
    // 1024x768, or no area at all, still gives 1024x768.
    const Case cases[] = {
        { juce::Rectangle<int> (1920, 1040), { 1600, 1024 } },
        { juce::Rectangle<int> (1366, 728), { 1280, 768 } },
        { juce::Rectangle<int> (1280, 1024), { 1280, 1024 } },
        { juce::Rectangle<int> (1024, 600), { 1024, 768 } },
        { std::nullopt, { 1024, 768 } },
    };
    // Each case is traced by its expected size, so a failure shows which work area was being
    // tested.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size.toString().toStdString());
        EXPECT_EQ (MainWindow::firstSize (c.area), c.size);
    }
}
} // namespace varno
