/*
 * Parses the "files" array of a sound bank's product object into a SoundBankFiles. The first pass
 * over the entries collects names, sizes and usable patches, adding the sizes with saturatedSum so
 * a hostile total cannot wrap. The second pass builds each entry's archive link and .torrent,
 * falling back to the first entry's. Size problems are recorded as text in sizeError rather than
 * thrown, so the caller decides whether to refuse the product.
 */
#include "products/SoundBankFiles.h"

#include "products/ProductObject.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace varno::products
{
using namespace productObject;

namespace
{
bool isContentDigest (const juce::String& text)
{
    // Exactly 32 characters, all lower-case hex: "ABCDEF" or a shorter string fails.
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

/** The patches a file entry offers for its container, added to `patches`. */
void readPatches (const juce::var& entry, const juce::String& container, std::vector<ContainerPatch>& patches)
{
    const auto offered = member (entry, "patches");
    // A missing "patches" member means no patches, with no warning.
    if (offered.isVoid())
        return;
    if (! offered.isArray())
    {
        spdlog::warn ("Ignoring the patches of {}: not an array", container.toStdString());
        return;
    }
    for (const auto& item : *offered.getArray())
    {
        ContainerPatch patch;
        patch.container = container;
        // Items that are not objects get empty fields, so the check below drops them with a
        // warning.
        patch.from = item.isObject() ? stringMember (item, "from") : juce::String();
        const auto link = item.isObject() ? stringMember (item, "link") : juce::String();
        patch.url = juce::URL (link);
        const auto size = item.isObject() ? member (item, "size") : juce::var();
        // Only JSON integers count as sizes. A fraction such as 1.5 reads as -1, so that patch is
        // dropped.
        patch.size = size.isInt() || size.isInt64() ? (juce::int64) size : -1;
        patch.digest = item.isObject() ? stringMember (item, "digest") : juce::String();
        // A size of 0 is allowed: the range is 0 to largestProductSize inclusive.
        if (patch.from.isEmpty() || link.isEmpty() || patch.size < 0 || patch.size > largestProductSize
            || ! isContentDigest (patch.digest))
        {
            spdlog::warn ("Ignoring a patch of {}: it needs \"from\", \"link\", \"size\" and a \"digest\" of 32 "
                          "lower-case hex digits",
                          container.toStdString());
            continue;
        }
        patches.push_back (patch);
    }
}
} // namespace

juce::int64 saturatedSum (juce::int64 a, juce::int64 b)
{
    juce::int64 sum = 0;
    // An overflow can only happen when a and b have the same sign, so b's sign decides the end.
    // For example, max + 1 gives max and min + (-1) gives min.
    if (! __builtin_add_overflow (a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<juce::int64>::max() : std::numeric_limits<juce::int64>::min();
}

SoundBankFiles readSoundBankFiles (const juce::var& files)
{
    const int fileCount = size (files);
    if (fileCount == 0)
        throw std::runtime_error ("Empty Files array");
    SoundBankFiles read;
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        read.names.add (stringMember (entry, "name"));
        const auto size = int64Member (entry, "size");
        // Only the first invalid entry is reported, but every size is still added to installSize.
        if (read.sizeError.isEmpty() && (size < 0 || size > largestProductSize))
            read.sizeError = "Invalid size of " + read.names[f] + ": " + juce::String (size) + " bytes";
        read.installSize = saturatedSum (read.installSize, size);
        readPatches (entry, read.names[f], read.patches);
    }
    // The total is checked only when no single entry was invalid. For example, two entries of 2^43
    // + 1 bytes each pass alone but add up to more than 2^44.
    if (read.sizeError.isEmpty() && read.installSize > largestProductSize)
        read.sizeError = "Invalid size of " + read.names[0] + " and the other files: " + juce::String (read.installSize)
                         + " bytes in all";
    // Element 0 exists because an empty array has already thrown.
    const auto first = element (files, 0);
    read.link = stringMember (first, "link");
    read.torrent = stringMember (first, "torrent");
    for (int f = 0; f < fileCount; ++f)
    {
        const auto entry = element (files, f);
        SoundBankEntry own{ read.names[f], int64Member (entry, "size"), stringMember (entry, "link"), {} };
        // An entry with its own link keeps only its own .torrent, possibly empty. One without a
        // link inherits both the first entry's link and .torrent.
        own.torrent = own.link.isEmpty() ? read.torrent : stringMember (entry, "torrent");
        if (own.link.isEmpty())
            own.link = read.link;
        read.entries.push_back (own);
    }
    if (const auto declared = member (first, "archiveSize"); declared.isInt() || declared.isInt64())
        read.archiveSize = std::max<juce::int64> (0, static_cast<juce::int64> (declared));
    return read;
}
} // namespace varno::products
