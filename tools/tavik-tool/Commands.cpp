#include "Commands.h"

namespace varno::tool
{
const std::vector<Command>& commands()
{
    static const std::vector<Command> table {
        { "download", "URL FILE [--http-log] [--max-rate MIB_PER_S]",
          "download URL into FILE over HTTP(S); a partial FILE is resumed; --max-rate limits the speed", 2, 2,
          { "--http-log" }, downloadCommand, { "--max-rate" } },
        { "length", "URL [--http-log]", "print the length the server announces for URL (-1: none)", 1, 1,
          { "--http-log" }, lengthCommand },
        { "reachable", "URL [--http-log]", "exit 0 when URL answers, 1 when it does not", 1, 1, { "--http-log" },
          reachableCommand },
        { "torrent", "FILE.torrent FOLDER [--max-rate MIB_PER_S]",
          "download a torrent into FOLDER; files already there are checked and kept; prints the files; "
          "--max-rate limits the speed",
          2, 2, {}, torrentCommand, { "--max-rate" } },
        { "torrent-size", "FILE.torrent", "print the total size of a torrent's files in bytes (0: not a torrent)",
          1, 1, {}, torrentSizeCommand },
        { "rar-size", "ARCHIVE", "print the unpacked size of a RAR archive in bytes", 1, 1, {}, rarSizeCommand },
        { "extract", "ARCHIVE FOLDER", "extract a RAR archive into FOLDER", 2, 2, {}, extractCommand },
        { "check", "FILE...", "check sound-bank containers against the digest in their headers", 1, -1, {},
          checkCommand },
        { "scan", "PRODUCTS.json",
          "print what the products command reports for a JSON array of products (details on the error stream)", 1,
          1, {}, scanCommand },
        { "uninstall", "NAME", "run the uninstaller of the maker's installed application NAME silently", 1, 1, {},
          uninstallCommand },
    };
    return table;
}
} // namespace varno::tool
