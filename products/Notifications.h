#pragma once

#include "products/JobTable.h"
#include "products/PageMessenger.h"

#include <functional>

namespace varno::products
{
/** An operation on a product that has ended, as `Notifications::onOperationEnded` hears of it. */
struct OperationEnd
{
    juce::int64 productId = 0;
    juce::String name;
    ProductOperation operation = ProductOperation::Install;
    bool update = false; ///< an install that replaced an installed version
    juce::String error;  ///< empty: the operation succeeded
};

/** The router messages that tell the page how its products fare, with the log line of each.

    "notify" messages report the end of an operation or a failed command; "setDownloadData" lists
    every job of the table with its status text, pause flag, progress in percent and speed in MiB
    per second. Every message is a two-element array, message name then payload, with the members of
    each object in a fixed order:
        ["notify", {"type": ..., "error": ..., "id_product": ...}]     notifyError
            (a checkError that found damaged containers adds "damaged": [names...], so that the
            page can offer to repair them; pages that do not know the member ignore it)
        ["notify", {"type": "unknownError", "error": ...}]            notifyUnknownError
        ["notify", {"type": ..., "id_product": ..., "path": ...}]      notifySuccess
        ["setDownloadData", [{"id_product": ..., "status": ..., "paused": ..., "progress": ...,
                              "speed": ..., "waiting": ...}, ...]]    sendDownloadData
    "waiting" is there only while the job's transfer waits for a network, or for the user's leave
    to download over a metered one: the text the page shows for it ("Waiting for a network
    connection", ...).
    Message thread only. Without a messenger the messages are built and logged but not sent.
    Nothing here throws. */
class Notifications
{
public:
    /** `table` (whose jobs the download data lists) must outlive the notifications. */
    Notifications (PageMessenger* messenger, const JobTable& table);

    /** Drops the messenger (the page is going away); later messages are not sent. */
    void setMessenger (PageMessenger* newMessenger) { messenger = newMessenger; }

    /** Told of every operation that ends (`notifyError` and `notifySuccess`), after the page has
        been told. Set and called on the message thread; empty: nobody listens. */
    std::function<void (const OperationEnd&)> onOperationEnded;

    /** Logs "{name} not installed: {error}" (or "not uninstalled", "integrity check has failed")
        at error level and sends the error text unchanged as installError, uninstallError or
        checkError. */
    void notifyError (juce::int64 productId, const juce::String& name, const juce::String& error,
                      ProductOperation operation, bool update = false, const juce::StringArray& damaged = {});

    /** Logs the text at error level and sends it as unknownError. */
    void notifyUnknownError (const juce::String& error);

    /** Logs "{name} installed with success" (or "uninstalled with success", "integrity is
        successful") at info level and sends installSuccess, uninstallSuccess or checkSuccess whose
        "path" is the full path of the first of `files`, or "" when there is none. `update` (an
        install that replaced an installed version) only reaches `onOperationEnded`. */
    void notifySuccess (juce::int64 productId, const juce::String& name, ProductOperation operation,
                        const juce::Array<juce::File>& files, bool update = false);

    /** Sends the state of every job in the table, also when the table is empty. */
    void sendDownloadData();
    /** The same for `jobs`, the table's jobs as the caller has them. */
    void sendDownloadData (const JobTable::Jobs& jobs);

    /** The payload of one job in the download-data message. */
    static juce::var downloadDataOf (const Job& job);

private:
    void send (const juce::String& name, const juce::var& payload);

    PageMessenger* messenger;
    const JobTable& table;
};
} // namespace varno::products
