/*
 * Turns each secret into the byte strings it may appear as in a text file, then compiles all of
 * them into one Aho–Corasick automaton with a dense 256-way transition table. writtenForms builds
 * the forms with small local encoders (percent, hexadecimal, JSON, XML, Base64 core, UTF-16LE).
 * The constructor inserts every form into a trie, then, breadth first, fills each missing
 * transition from the failure state's row. redact walks the text once through that table, records
 * the longest form ending at each byte, merges overlapping spans and copies the text with each
 * span replaced. Nothing changes the automaton after construction.
 */
#include "support/SecretRedactor.h"

#include "support/SupportBundle.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace varno::support
{
namespace
{
// One row of `next` per state, with a slot for every byte value.
constexpr int alphabetSize = 256;

// Characters an address leaves as they are: RFC 3986's unreserved ones, and those that scripts'
// encodeURIComponent leaves besides.
const std::string unreserved = "-._~";
const std::string leftByScripts = "-._~!*'()";

bool isAlphanumeric (unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// For example "a b/c", keeping "-._~" with lower case and no plus, gives "a%20b%2fc". With
// plusForSpace it gives "a+b%2fc".
std::string percentEncoded (const std::string& text, const std::string& kept, bool upperCase, bool plusForSpace)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const auto c : text)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (isAlphanumeric (byte) || kept.find (c) != std::string::npos)
            out += c;
        else if (c == ' ' && plusForSpace)
            out += '+';
        else
            out += { '%', digits[byte >> 4], digits[byte & 15] };
    }
    return out;
}

// Two digits per byte, high nibble first, so "A\n" gives "410a" in lower case.
std::string hexOf (const std::string& bytes, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const auto c : bytes)
        out += { digits[static_cast<unsigned char> (c) >> 4], digits[static_cast<unsigned char> (c) & 15] };
    return out;
}

/** JSON string content as a script's JSON.stringify writes it: quote, backslash and control
    characters escaped, everything else as it is. */
std::string jsonEscaped (const std::string& text)
{
    std::string out;
    for (const auto c : text)
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char> (c) < 0x20)
                    out += "\\u00" + hexOf (std::string (1, c), false);
                else
                    out += c;
        }
    }
    return out;
}

std::string xmlEscaped (const std::string& text, bool apostrophe)
{
    std::string out;
    for (const auto c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // XML text may hold a bare apostrophe, so both spellings are made into forms.
            case '\'': out += apostrophe ? "&apos;" : "'"; break;
            default: out += c;
        }
    }
    return out;
}

/** The Base64 characters that depend on `secret` alone when it starts `offset` bytes (0 to 2)
    into a group of three: the same in every encoded text that holds it at that alignment. */
std::string base64Core (const std::string& secret, int offset, bool urlAlphabet)
{
    // Zero bytes in front move the secret to the wanted position inside its first group of three.
    const std::string padded = std::string (static_cast<size_t> (offset), '\0') + secret;
    auto encoded = juce::Base64::toBase64 (padded.data(), padded.size()).toStdString();
    if (urlAlphabet)
        for (auto& c : encoded)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Character j holds bits [6j, 6j + 6); the secret's bits are [8 offset, 8 (offset + size)).
    const auto first = (8 * static_cast<size_t> (offset) + 5) / 6;
    const auto end = 8 * (static_cast<size_t> (offset) + secret.size()) / 6;
    // A secret too short to fill a whole character yields an empty string, which writtenForms then
    // drops for being under the minimum length.
    return end > first ? encoded.substr (first, end - first) : std::string();
}

std::string utf16LittleEndian (const std::string& text)
{
    std::string out;
    const auto unit = [&out] (juce::uint32 u) { out += { static_cast<char> (u & 0xff), static_cast<char> (u >> 8) }; };
    // Walks the text as decoded code points. Each one below 0x10000 becomes one 16-bit unit, low
    // byte first.
    for (auto c = juce::String::fromUTF8 (text.data(), (int) text.size()).getCharPointer(); ! c.isEmpty(); ++c)
    {
        const auto code = static_cast<juce::uint32> (*c);
        if (code < 0x10000)
        {
            unit (code);
            continue;
        }
        // Above that, a surrogate pair. For U+1F600, 0x1F600 - 0x10000 = 0xF600 gives 0xD800 +
        // 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
        unit (0xd800 + ((code - 0x10000) >> 10));
        unit (0xdc00 + ((code - 0x10000) & 0x3ff));
    }
    return out;
}
} // namespace

std::vector<std::string> writtenForms (const std::string& secret)
{
    // A set, so forms that coincide (a secret of plain letters and digits reads the same in most
    // encodings) are kept once, in sorted order.
    std::set<std::string> forms;
    const auto utf16 = utf16LittleEndian (secret);
    forms.insert (secret);
    forms.insert (utf16);

    // Two JSON spellings, the local escaper's and JUCE's writer's with its quotes taken off. Each
    // also gets a variant with "\/" for "/".
    for (const auto& json :
         { jsonEscaped (secret), juce::JSON::toString (juce::String::fromUTF8 (secret.data(), (int) secret.size()))
                                     .unquoted()
                                     .toStdString() })
    {
        forms.insert (json);
        forms.insert (juce::String (json).replace ("/", "\\/").toStdString());
    }

    // Every combination: 2 cases × 2 space spellings × 3 kept sets for percent-encoding, plus
    // hexadecimal of the UTF-8 and UTF-16 bytes in each case.
    for (const bool upperCase : { true, false })
    {
        for (const bool plusForSpace : { false, true })
            for (const auto& kept : { unreserved, leftByScripts, std::string() })
                forms.insert (percentEncoded (secret, kept, upperCase, plusForSpace));
        forms.insert (hexOf (secret, upperCase));
        forms.insert (hexOf (utf16, upperCase));
    }
    // JUCE's own URL escaping, in both its parameter and non-parameter modes.
    for (const bool parameter : { true, false })
        forms.insert (juce::URL::addEscapeChars (juce::String::fromUTF8 (secret.data(), (int) secret.size()), parameter)
                          .toStdString());

    forms.insert (xmlEscaped (secret, true));
    forms.insert (xmlEscaped (secret, false));

    // 3 alignments × 2 alphabets give six Base64 cores.
    for (int offset = 0; offset < 3; ++offset)
        for (const bool urlAlphabet : { false, true })
            forms.insert (base64Core (secret, offset, urlAlphabet));

    // Forms shorter than shortestSecret are dropped, such as a Base64 core shortened by alignment,
    // so no short string is searched for.
    std::vector<std::string> result;
    for (const auto& form : forms)
        if (form.size() >= SecretRedactor::shortestSecret)
            result.push_back (form);
    return result;
}

SecretRedactor::SecretRedactor (const std::vector<std::string>& secrets)
{
    // A trie of every form, then Aho and Corasick's failure links folded into a full transition
    // table, built breadth first.
    std::vector<std::uint32_t> depth{ 0 };
    std::vector<bool> ends{ false };
    // The root's row. -1 marks a transition not made yet.
    next.assign (alphabetSize, -1);
    for (const auto& secret : secrets)
    {
        // A secret that is too short is skipped entirely, so none of its forms is inserted.
        if (secret.size() < shortestSecret)
            continue;
        for (const auto& form : writtenForms (secret))
        {
            std::int32_t state = 0;
            for (const auto c : form)
            {
                // Row `state`, column the byte read as unsigned, so bytes 0x80 and above use
                // columns 128 to 255.
                auto& slot = next[static_cast<size_t> (state) * alphabetSize + static_cast<unsigned char> (c)];
                if (slot < 0)
                {
                    slot = static_cast<std::int32_t> (depth.size());
                    depth.push_back (depth[static_cast<size_t> (state)] + 1);
                    ends.push_back (false);
                    // Growing `next` may move its storage, so `slot` is not used after this. The
                    // transition is read again below instead.
                    next.resize (next.size() + alphabetSize, -1);
                }
                state = next[static_cast<size_t> (state) * alphabetSize + static_cast<unsigned char> (c)];
            }
            ends[static_cast<size_t> (state)] = true;
        }
    }

    const auto states = depth.size();
    std::vector<std::int32_t> failure (states, 0);
    longestEnding.assign (states, 0);
    std::vector<std::int32_t> queue;
    queue.reserve (states);
    // Root transitions that lead nowhere loop back to the root. The root's children keep failure 0
    // and are the first in the queue.
    for (int c = 0; c < alphabetSize; ++c)
    {
        auto& slot = next[static_cast<size_t> (c)];
        if (slot < 0)
            slot = 0;
        else
            queue.push_back (slot);
    }
    // Breadth first, so a state's failure state, being shallower, is complete before the state
    // itself is processed.
    for (size_t at = 0; at < queue.size(); ++at)
    {
        const auto state = static_cast<size_t> (queue[at]);
        const auto fallback = static_cast<size_t> (failure[state]);
        // A state takes its own depth when a form ends at it, otherwise the value of its failure
        // state. With forms "abcdef" and "qabcdefg", the state for "qabcdef" ends no form but
        // fails to "abcdef", so it gets 6.
        longestEnding[state] = ends[state] ? depth[state] : longestEnding[fallback];
        for (int c = 0; c < alphabetSize; ++c)
        {
            auto& slot = next[state * alphabetSize + static_cast<size_t> (c)];
            const auto viaFallback = next[fallback * alphabetSize + static_cast<size_t> (c)];
            // A missing transition copies the failure state's, which is already complete, turning
            // the trie into a full automaton. An existing child gets that same target as its
            // failure state.
            if (slot < 0)
                slot = viaFallback;
            else
            {
                failure[static_cast<size_t> (slot)] = viaFallback;
                queue.push_back (slot);
            }
        }
    }
}

std::string SecretRedactor::redact (std::string_view text, const std::atomic<bool>* stop, Count* count) const
{
    // 1 << 20 bytes is 1 MiB.
    constexpr size_t stopCheckBytes = 1 << 20;
    Count local;
    // Counts are added to the caller's Count when one is given, on top of what it already holds.
    // Otherwise they go into a throwaway.
    auto& counted = count != nullptr ? *count : local;
    const auto stopped = [&] { return stop != nullptr && stop->load(); };

    // The spans to replace, [first, end), sorted and disjoint: a match that overlaps earlier
    // spans swallows them.
    std::vector<std::pair<size_t, size_t>> spans;
    std::int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Also checked at i = 0, so a stop already set ends the call before any byte is read.
        if (i % stopCheckBytes == 0 && stopped())
            throw std::runtime_error ("stopped");
        state = next[static_cast<size_t> (state) * alphabetSize + static_cast<unsigned char> (text[i])];
        ++counted.steps;
        // Only the longest form ending at this byte is taken. Shorter forms ending here lie inside
        // it.
        if (const auto length = longestEnding[static_cast<size_t> (state)]; length != 0)
        {
            ++counted.matches;
            // For example, a 6-byte match ending at index 9 covers [4, 10).
            auto span = std::make_pair (i + 1 - length, i + 1);
            // Spans end in increasing order, so only the last ones can overlap the new one. For
            // example, [2, 8) followed by a match [5, 12) becomes [2, 12).
            while (! spans.empty() && span.first < spans.back().second)
            {
                span.first = std::min (span.first, spans.back().first);
                spans.pop_back();
                ++counted.steps;
            }
            spans.push_back (span);
        }
    }

    std::string out;
    out.reserve (text.size());
    size_t copied = 0;
    for (const auto& [first, end] : spans)
    {
        // The bytes between the previous span and this one, then the marker.
        out.append (text.substr (copied, first - copied));
        out += redactedText;
        counted.steps += first - copied + 1;
        copied = end;
        // The stop flag is read once per span here as well, so a long copy can still be cut short.
        if (stopped())
            throw std::runtime_error ("stopped");
    }
    // The tail after the last span. With no matches, the whole text is copied unchanged.
    out.append (text.substr (copied));
    counted.steps += text.size() - copied;
    return out;
}
} // namespace varno::support
