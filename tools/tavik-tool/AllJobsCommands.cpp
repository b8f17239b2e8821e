// pause-all, resume-all: every job that the application and other tavik-tool runs have going.

#include "Commands.h"
#include "ToolSupport.h"

#include "platform/AllJobsRequests.h"
#include "products/ProductOperations.h"
#include "settings/AppSettings.h"

namespace varno::tool
{
namespace
{
/** Sends the request to the programs that hold product locks and says which were reached. */
int sendToJobPrograms (platform::AllJobsRequest request)
{
    auto options = settingsFileOptions();
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    auto properties = std::make_shared<juce::PropertiesFile> (options);
    const AppSettings settings (properties);

    const bool pause = request == platform::AllJobsRequest::pause;
    const auto reached =
        platform::sendAllJobsRequest (products::ProductOperations::productLocksFolder (settings), request);
    if (reached.empty())
    {
        printOutputLine (pause ? "No program runs a job" : "No program keeps a paused job");
        return exitSuccess;
    }
    for (const auto pid : reached)
        printOutputLine ("Asked process " + std::to_string (pid)
                         + (pause ? " to pause its running jobs" : " to resume its paused jobs"));
    return exitSuccess;
}
} // namespace

int pauseAllCommand (const Arguments&)
{
    return sendToJobPrograms (platform::AllJobsRequest::pause);
}

int resumeAllCommand (const Arguments&)
{
    return sendToJobPrograms (platform::AllJobsRequest::resume);
}
} // namespace varno::tool
