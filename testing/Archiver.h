#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace varno::testing
{
/** Runs the RAR archiver (`rar`, which ./tavik setup installs) with `arguments`; fails with its
    output when it cannot start or fails. Arguments that are absolute paths name files of the test.
    The Windows build under Wine runs Debian's Linux archiver, which Wine starts as a Linux process,
    with those paths given as Linux paths; on Windows itself `rar.exe` from the PATH. */
::testing::AssertionResult runRar (const juce::StringArray& arguments);
} // namespace varno::testing
