/*
 * Builds the title and body of a desktop notice for a finished product operation, or nothing when
 * one of the application's windows is in front. Whether the application is in front comes from
 * `applicationInFront`, which checks every native peer for focus.
 */
#include "app/DesktopNotices.h"

namespace varno
{
std::optional<DesktopNotice> desktopNoticeFor (const products::OperationEnd& end, bool inFront)
{
    if (inFront)
        return std::nullopt;

    // A non-empty error marks a failure; the body starts as that error and is only replaced on
    // success.
    const bool failed = end.error.isNotEmpty();
    juce::String summary;
    juce::String body = end.error;
    switch (end.operation)
    {
        case products::ProductOperation::Install:
            if (end.update)
                summary = failed ? end.name + " was not updated" : end.name + " is up to date";
            else
                summary = failed ? end.name + " was not installed" : end.name + " is installed";
            if (! failed)
                body = "Ready to use.";
            break;
        case products::ProductOperation::Check:
            summary = failed ? end.name + " failed its integrity check" : end.name + " passed its integrity check";
            if (! failed)
                body = "All its files are intact.";
            break;
        case products::ProductOperation::Uninstall:
            summary = failed ? end.name + " was not uninstalled" : end.name + " is uninstalled";
            // An uninstall never replaces the body, so a successful uninstall's body is the empty
            // error.
            break;
    }
    return DesktopNotice{ summary, body };
}

bool applicationInFront()
{
    // Any peer counts, so a focused dialog or menu is enough; a minimised peer is ignored even
    // when it has focus.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i);
            peer != nullptr && peer->isFocused() && ! peer->isMinimised())
            return true;
    return false;
}
} // namespace varno
