#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varno::support
{
/** The ways a secret may be written in a file a user sends to support, each as bytes:

        as it is, and in UTF-16 (little-endian, as the registry keeps text)
        escaped for JSON, with and without "\/" for "/"
        percent-encoded (upper- and lower-case digits; a space as "%20" or, in forms, as "+";
            with the unreserved characters, or also the characters scripts leave, kept)
        escaped for XML
        Base64 (standard and URL alphabets; the characters that depend on the secret alone, at each
            of the three alignments it may have inside longer encoded data)
        hexadecimal (upper- and lower-case digits) of its UTF-8 and of its UTF-16 bytes

    Pure; any thread. */
std::vector<std::string> writtenForms (const std::string& secret);

/** Replaces every written form of a set of secrets in bytes, in one pass: an automaton over the
    forms reads each byte once, and the matches found (overlapping or touching ones merged) are
    replaced by "<redacted>" as the result is copied. The work grows with the length of the text,
    never with the number of matches. Bytes are bytes: NULs and invalid UTF-8 pass through.

    Built once, then used from any thread (it is not changed by redacting). */
class SecretRedactor
{
public:
    /** Secrets shorter than this are not searched for in free text: they would replace ordinary words. */
    static constexpr size_t shortestSecret = 6;

    explicit SecretRedactor (const std::vector<std::string>& secrets);

    /** What the redaction of one text did. `steps` counts every step of the automaton, of the
        merging of matches and of the copying, so that a test can see that the work is linear. */
    struct Count
    {
        std::uint64_t matches = 0;
        std::uint64_t steps = 0;
    };

    /** `text` with every form replaced. When `stop` is given and is set during the work (it is
        read every 1 MiB), the text redacted so far is thrown away and std::runtime_error
        "stopped" is thrown. */
    std::string redact (std::string_view text, const std::atomic<bool>* stop = nullptr, Count* count = nullptr) const;

private:
    // The automaton: for each state the next state of each byte, and the length of the longest
    // form that ends in that state (0: none).
    std::vector<std::int32_t> next;
    std::vector<std::uint32_t> longestEnding;
};
} // namespace varno::support
