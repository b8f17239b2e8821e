#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace varno::zyb
{
Progress::Progress (const juce::String& text, juce::int64 totalBytes)
    : label (text), total (totalBytes), enabled (isatty (STDERR_FILENO) != 0)
{}

Progress::~Progress()
{
    finish();
}

void Progress::advance (juce::int64 bytes)
{
    done += bytes;
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    if (! drawn || now - lastDraw >= 200)
    {
        lastDraw = now;
        draw();
    }
}

void Progress::draw()
{
    // Work whose size is unknown shows its label until bytes are counted.
    juce::String text =
        done == 0 && total == 0 ? label + "..." : label + " " + juce::File::descriptionOfSizeInBytes (done);
    if (total > 0)
        text << " of " << juce::File::descriptionOfSizeInBytes (total) << " ("
             << juce::String ((int) (100.0 * (double) done / (double) total)) << "%)";
    std::fprintf (stderr, "\r\033[K%s", text.toRawUTF8());
    std::fflush (stderr);
    drawn = true;
}

void Progress::finish()
{
    if (enabled && drawn)
    {
        std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
    }
    drawn = false;
}
} // namespace varno::zyb
