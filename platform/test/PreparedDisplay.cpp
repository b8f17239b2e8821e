// Linked into the test programs that open windows: before their first test, the test display gets
// the window-manager atoms the toolkit's windows use (platform/X11Display.h), as the application
// does at its start.

#include "platform/X11Display.h"

#include <gtest/gtest.h>

namespace
{
struct PreparedDisplay : ::testing::Environment
{
    void SetUp() override { varno::platform::prepareX11Display(); }
};

[[maybe_unused]] const auto* const preparedDisplay = ::testing::AddGlobalTestEnvironment (new PreparedDisplay);
} // namespace
