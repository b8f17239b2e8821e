#pragma once

#include <juce_core/juce_core.h>

namespace varno
{
/** The origin of an address as a browser writes it: the scheme and host in lower case, then the
    port unless it is the scheme's default ("https://store.example", "http://127.0.0.1:8080").
    User names, paths, queries and fragments are not part of it. An address without "://" or
    without a host has the opaque origin "null", which matches no page. */
juce::String originOf (const juce::String& address);
} // namespace varno
