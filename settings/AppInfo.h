#pragma once

#include "base/Version.h"

#include <juce_core/juce_core.h>

namespace varno
{
/** Fixed facts about the application, shared by start-up, logging, the web view and the tools. */
namespace AppInfo
{
inline constexpr const char* name = "Varno Tavik";
inline constexpr const char* version = projectVersion;

/** Addresses that begin with this prefix are the application's own links. */
inline constexpr const char* urlSchemePrefix = "varnotavik://";

/** The store page's HTTPS base address, without a trailing slash. The settings key "PageBaseUrl"
    replaces it (staging servers, the local demo store). */
inline constexpr const char* pageBaseUrl = "https://store.varno.example";

/** A command line containing this text anywhere switches the debug mode on. */
inline constexpr const char* debugSwitch = "5E7A9C13-2D64-4B8F-9A05-C3E8D6A4E9C2";
} // namespace AppInfo
} // namespace varno
