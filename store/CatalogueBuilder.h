#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::store
{
/** Builds the demo store's catalogue into a cache folder:

      <cache>/catalogue.json      the products as the page hands them to the application, with
                                  "@BASE@" where the server's address goes
      <cache>/files/NAME.rar      one RAR archive per sound bank, holding its containers
      <cache>/files/NAME.torrent  a .torrent per archive (BitTorrent v1), web-seeded from the server
      <cache>/files/NAME.sh       one installer per application
      <cache>/files/NAME.zybpatch a patch per container of a sound bank that has an earlier
                                  release, from that release's container to the current one
      <cache>/catalogue-previous.json   the catalogue as it was before: the banks that have an
                                  earlier release at that release (their archives are served too)

    Sound-bank containers are real .zyb containers with a manifest carrying the content version and
    a few files of sample data. Application installers are shell programs that install a small
    program under the user's data folder and register it with `tavik-reg` in the Uninstall keys
    (publisher "Varno"); their uninstallers remove both. */
class CatalogueBuilder
{
public:
    struct SampleFile
    {
        juce::String path; // inside the container, "/" separated
        int sizeKiB = 64;
        int revision = 0; // the data is the same for the same product, path and revision
    };

    struct Container
    {
        juce::String name; // "*.zyb" as installed
        std::vector<SampleFile> files;
    };

    /** An earlier release of a sound bank: its version and its containers then. */
    struct Release
    {
        juce::String version;
        std::vector<Container> containers;
    };

    struct Product
    {
        juce::int64 id = 0;
        juce::String type; // "sound" or "soft"
        juce::String name;
        juce::String version;
        juce::String description;
        std::vector<Container> containers; // sound banks
        bool offerTorrent = true;          // sound banks: also offered over BitTorrent
        std::vector<Release> earlier = {}; // sound banks: releases the store offers patches from, each
                                           // patch turning a container of that release into the
                                           // current one of the same name
    };

    struct Options
    {
        juce::File cacheFolder;
        juce::File tavikReg; // the registry tool the installers call
        std::vector<Product> products = demoProducts();
    };

    static std::vector<Product> demoProducts();

    /** The catalogue's file in the cache folder, and that of the catalogue as it was before. */
    static constexpr const char* catalogueName = "catalogue.json";
    static constexpr const char* previousCatalogueName = "catalogue-previous.json";

    /** True when the cache folder holds a built catalogue. */
    static bool isBuilt (const juce::File& cacheFolder);

    /** Builds everything; the error names what failed. Needs the `rar` command. */
    static juce::Result build (const Options& options);
};
} // namespace varno::store
