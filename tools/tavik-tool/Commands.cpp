#include "Commands.h"

namespace varno::tool
{
const std::vector<Command>& commands()
{
    static const std::vector<Command> table{
        { "download",
          "URL FILE [--http-log] [--max-rate MIB_PER_S] [--timeout SECONDS] [--retry-window SECONDS]",
          "download URL into FILE over HTTP(S); a partial FILE is resumed; --max-rate limits the speed",
          2,
          2,
          { "--http-log" },
          downloadCommand,
          { "--max-rate", "--timeout", "--retry-window" } },
        { "length",
          "URL [--http-log] [--timeout SECONDS] [--retry-window SECONDS]",
          "print the length the server announces for URL (-1: none)",
          1,
          1,
          { "--http-log" },
          lengthCommand,
          { "--timeout", "--retry-window" } },
        { "reachable",
          "URL [--http-log] [--timeout SECONDS]",
          "exit 0 when URL answers, 1 when it does not",
          1,
          1,
          { "--http-log" },
          reachableCommand,
          { "--timeout" } },
        { "torrent",
          "FILE.torrent FOLDER [--max-rate MIB_PER_S]",
          "download a torrent into FOLDER; files already there are checked and kept; prints the files; "
          "--max-rate limits the speed",
          2,
          2,
          {},
          torrentCommand,
          { "--max-rate" } },
        { "torrent-size",
          "FILE.torrent",
          "print the total size of a torrent's files in bytes (0: not a torrent)",
          1,
          1,
          {},
          torrentSizeCommand },
        { "rar-size", "ARCHIVE", "print the unpacked size of a RAR archive in bytes", 1, 1, {}, rarSizeCommand },
        { "extract", "ARCHIVE FOLDER", "extract a RAR archive into FOLDER", 2, 2, {}, extractCommand },
        { "check",
          "FILE...",
          "check sound-bank containers against the digest in their headers",
          1,
          -1,
          {},
          checkCommand },
        { "scan",
          "PRODUCTS.json",
          "print what the products command reports for a JSON array of products (details on the error stream)",
          1,
          1,
          {},
          scanCommand },
        { "library",
          "[--json] | add DIR | remove DIR | default DIR",
          "list the library folders (volume, free space, containers, present or offline), or change the list; "
          "add checks and adopts the containers already in DIR",
          0,
          2,
          { "--json" },
          libraryCommand },
        { "install",
          "PRODUCT.json [--install-folder DIR] [--max-rate MIB_PER_S] [--timeout SECONDS] [--retry-window SECONDS] "
          "[--allow-metered] [--json]",
          "download and install the product object the store page would hand to clientDownload, as the "
          "application does, keeping the machine awake meanwhile; on a terminal one line shows the job and ends "
          "on how it ended; the page's messages are printed as JSON lines with --json or when the output is no "
          "terminal; Ctrl-C pauses it and the same command resumes it; --install-folder installs into DIR this "
          "once; --max-rate limits the speed (default: the setting); on a metered network the download waits "
          "unless --allow-metered or the setting lets it go",
          1,
          1,
          { "--json", "--allow-metered" },
          installCommand,
          { "--install-folder", "--max-rate", "--timeout", "--retry-window" } },
        { "verify",
          "PRODUCT.json [--install-folder DIR] [--json]",
          "check the installed containers of the sound bank the product object describes (as clientVerify); "
          "on a terminal one line shows the check and ends on how it ended; the page's messages are printed as "
          "JSON lines with --json or when the output is no terminal; --install-folder looks in DIR instead of the "
          "install folder",
          1,
          1,
          { "--json" },
          verifyCommand,
          { "--install-folder" } },
        { "uninstall",
          "NAME",
          "run the uninstaller of the maker's installed application NAME silently",
          1,
          1,
          {},
          uninstallCommand },
        { "support-bundle",
          "OUT.tar.gz",
          "write the log, the settings (login token removed), the maker's registry keys, the installed sound "
          "banks, free space and the machine's facts into one archive for support",
          1,
          1,
          {},
          supportBundleCommand },
    };
    return table;
}
} // namespace varno::tool
