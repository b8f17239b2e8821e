/*
 * Turns the end of each product operation into a log line plus a router message for the page, and
 * builds the per-job download status list. Each notify method logs through spdlog first, then
 * builds a JSON object with its members in the order given and hands a two-element array to send.
 * send forwards it only when a messenger is set. notifyError and notifySuccess then call
 * onOperationEnded, so a listener runs only after the page has been told.
 */
#include "products/Notifications.h"

#include "transfer/NetworkConditions.h"

#include "base/DynamicValue.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
namespace
{
// An operation value outside the three named cases matches no case and also ends up as
// "installError".
const char* errorType (ProductOperation operation)
{
    switch (operation)
    {
        case ProductOperation::Uninstall: return "uninstallError";
        case ProductOperation::Check: return "checkError";
        case ProductOperation::Install: break;
    }
    return "installError";
}

// Same fall-through as errorType: Install, or any unnamed value, gives "installSuccess".
const char* successType (ProductOperation operation)
{
    switch (operation)
    {
        case ProductOperation::Uninstall: return "uninstallSuccess";
        case ProductOperation::Check: return "checkSuccess";
        case ProductOperation::Install: break;
    }
    return "installSuccess";
}

} // namespace

Notifications::Notifications (PageMessenger* messengerToUse, const JobTable& jobTable)
    : messenger (messengerToUse), table (jobTable)
{}

void Notifications::notifyError (juce::int64 productId, const juce::String& name, const juce::String& error,
                                 ProductOperation operation, bool update, const juce::StringArray& damaged)
{
    const auto utf8Name = name.toStdString();
    const auto utf8Error = error.toStdString();
    // A value outside the three cases logs nothing here, but the message is still sent and the
    // listener still called.
    switch (operation)
    {
        case ProductOperation::Install: spdlog::error ("{} not installed: {}", utf8Name, utf8Error); break;
        case ProductOperation::Uninstall: spdlog::error ("{} not uninstalled: {}", utf8Name, utf8Error); break;
        case ProductOperation::Check: spdlog::error ("{} integrity check has failed: {}", utf8Name, utf8Error); break;
    }
    auto payload = jsonObject ({ { "type", errorType (operation) }, { "error", error }, { "id_product", productId } });
    // "damaged" is added only for a non-empty list, so an ordinary error keeps exactly its three
    // members. The null check skips the addition if the payload is not an object.
    if (auto* object = payload.getDynamicObject(); object != nullptr && ! damaged.isEmpty())
    {
        // The StringArray is copied name by name because a var array holds juce::var elements.
        juce::Array<juce::var> names;
        for (const auto& container : damaged)
            names.add (container);
        object->setProperty ("damaged", names);
    }
    send ("notify", payload);
    // The error text goes to the listener as well, where a non-empty error marks the operation as
    // failed.
    if (onOperationEnded)
        onOperationEnded ({ productId, name, operation, update, error });
}

void Notifications::notifyUnknownError (const juce::String& error)
{
    spdlog::error ("{}", error.toStdString());
    send ("notify", jsonObject ({ { "type", "unknownError" }, { "error", error } }));
}

void Notifications::notifySuccess (juce::int64 productId, const juce::String& name, ProductOperation operation,
                                   const juce::Array<juce::File>& files, bool update)
{
    const auto utf8Name = name.toStdString();
    switch (operation)
    {
        case ProductOperation::Install: spdlog::info ("{} installed with success", utf8Name); break;
        case ProductOperation::Uninstall: spdlog::info ("{} uninstalled with success", utf8Name); break;
        case ProductOperation::Check: spdlog::info ("{} integrity is successful", utf8Name); break;
    }
    // Only the first file is reported; an empty array sends "".
    const auto path = files.isEmpty() ? juce::String() : files.getFirst().getFullPathName();
    send ("notify",
          jsonObject ({ { "type", successType (operation) }, { "id_product", productId }, { "path", path } }));
    if (onOperationEnded)
        onOperationEnded ({ productId, name, operation, update, {} });
}

juce::var Notifications::downloadDataOf (const Job& job)
{
    // Each atomic is read once, so one entry is built from single values even while the worker
    // keeps updating them. Progress is a fraction sent as a percent (0.375 becomes 37.5). Speed is
    // bytes per second sent as MiB per second (2621440 becomes 2.5).
    const double speed = job.speed.load();
    const double progress = job.progress.load();
    const bool paused = job.isPaused();
    // An unknown status number is sent with an empty status text.
    const int status = job.state.statusNumber();
    auto data = jsonObject ({ { "id_product", job.productId },
                              { "status", statusText (status) },
                              { "paused", paused },
                              { "progress", progress * 100.0 },
                              { "speed", speed / 1048576.0 } });
    // Only while the job's transfer waits for the network, or for leave to use a metered one.
    if (const auto wait = transfer::waitOf (job.state.stopFlag()); wait != transfer::NetworkWait::none)
        data.getDynamicObject()->setProperty ("waiting", transfer::describeWait (wait));
    return data;
}

void Notifications::sendDownloadData()
{
    juce::Array<juce::var> list;
    // Jobs are listed in the table's order; an empty table still sends an empty list.
    table.forEachJob ([&] (const Job& job) { list.add (downloadDataOf (job)); });
    send ("setDownloadData", juce::var (list));
}

void Notifications::sendDownloadData (const JobTable::Jobs& jobs)
{
    juce::Array<juce::var> list;
    // Each element is dereferenced, so the caller's list must hold no null jobs.
    for (const auto& job : jobs)
        list.add (downloadDataOf (*job));
    send ("setDownloadData", juce::var (list));
}

void Notifications::send (const juce::String& name, const juce::var& payload)
{
    // Without a messenger the message is dropped silently; the log line has already been written.
    if (messenger != nullptr)
        messenger->callRouter (juce::var (juce::Array<juce::var>{ juce::var (name), payload }));
}
} // namespace varno::products
