#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace varno::testing
{
/** Runs the RAR archiver (`rar`, which ./tavik setup installs) with `arguments`; a failure carries
    the command and its output. Under Wine it is the Linux archiver, and every argument that is an
    absolute Windows path is handed on as the Unix path Wine maps it to. */
::testing::AssertionResult runRar (const juce::StringArray& arguments);
} // namespace varno::testing
