#pragma once

#include <string>

namespace varno::transfer
{
/** What stands in a log line or an error text for the user information of an address (a user
    name, a password). */
inline constexpr const char* hiddenUserInformation = "<hidden>";

/** `address` ("[SCHEME://][USER[:PASSWORD]@]HOST...", as a link or a proxy variable names it) with
    its user information replaced by hiddenUserInformation; unchanged when it has none. */
std::string addressWithoutUserInformation (const std::string& address);

/** `text` with the user information of every address in it ("SCHEME://USER:PASSWORD@HOST")
    replaced by hiddenUserInformation, so that a line that names addresses can be logged. One pass
    over the text. */
std::string hideUserInformation (const std::string& text);
} // namespace varno::transfer
