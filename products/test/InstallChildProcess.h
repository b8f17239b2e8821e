#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace varno::products::testing
{
/** A session of the product operations in a process of its own (products_install_child, see
    products/test/InstallChild.cpp), which a test stops in one stage of an install and kills with
    SIGKILL (on Windows the child ends itself there: products/test/ChildStop.h). The process is
    killed, and waited for, when the object goes. */
class InstallChildProcess
{
public:
    /** `scratch` is the product fixture's scratch folder, whose settings the child takes. */
    explicit InstallChildProcess (const juce::File& scratch);
    ~InstallChildProcess();

    /** Starts a session that installs `product` and stops itself at `stopAt` ("extraction",
        "patching", "check" or "none"), over BitTorrent when the product offers a .torrent and
        `overBitTorrent` is set. */
    void start (const char* stopAt, const juce::String& product, bool overBitTorrent = false);

    /** Waits until the child has stopped itself, or (with `until`) until that holds while the child
        runs. False, with the child's output, when it ended first or nothing happened in time. */
    ::testing::AssertionResult waitUntilStopped (std::function<bool()> until = {});

    /** SIGKILL (TerminateProcess), then waits for the process to end. */
    void kill();

private:
    juce::File scratch, output;
    std::intptr_t child = -1; // the process id; on Windows the process handle
};
} // namespace varno::products::testing
