/*
 * Polls the job table every lookIntervalMs on a timer; update turns the jobs that have a worker
 * into a lock reason and holds the inhibitor with it, or releases it when none is left. reasonFor
 * is static and reads only its argument, and update calls the inhibitor only when the reason
 * differs from the one last asked for.
 */
#include "products/KeepAwake.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
namespace
{
constexpr int lookIntervalMs = 250;
} // namespace

KeepAwake::KeepAwake (const JobTable& jobTable, platform::SleepInhibitor::Options options)
    : table (jobTable),
      inhibitor (
          [&]
          {
              // Without a login manager every lock fails alike: said once.
              options.onUnavailable = [this] (const juce::String& why)
              {
                  // exchange returns the old flag, so only the first report logs; the flag is
                  // atomic because the callback comes on the inhibitor's thread.
                  if (! unavailableLogged.exchange (true))
                      spdlog::info ("The machine may go to sleep while jobs run: {}", why.toStdString());
              };
              return options;
          }())
{
    startTimer (lookIntervalMs);
}

KeepAwake::~KeepAwake()
{
    stopTimer();
}

void KeepAwake::update()
{
    const auto now = reasonFor (table.snapshot());
    // The same reason means the same running products, so the lock is left alone rather than
    // released and taken again every tick.
    if (now == reason)
        return;
    reason = now;
    if (reason.has_value())
        inhibitor.hold (*reason);
    else
        inhibitor.release();
}

std::optional<juce::String> KeepAwake::reasonFor (const std::vector<std::shared_ptr<Job>>& jobs)
{
    juce::StringArray installing, checking;
    for (const auto& job : jobs)
        if (job->state.hasWorker())
            (job->operation == ProductOperation::Check ? checking : installing).addIfNotAlreadyThere (job->name);
    if (installing.isEmpty() && checking.isEmpty())
        return std::nullopt;

    juce::StringArray parts;
    if (! installing.isEmpty())
        parts.add ("Installing " + installing.joinIntoString (", "));
    if (! checking.isEmpty())
        parts.add ((installing.isEmpty() ? "Checking " : "checking ") + checking.joinIntoString (", "));
    return parts.joinIntoString ("; ");
}
} // namespace varno::products
