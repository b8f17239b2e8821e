/*
 * Holds tavik-tool's command table, with one entry per command, built on first use and returned by
 * reference. Each entry ties a command name to its usage line, a description, two argument counts,
 * a list of options, the handler function and, in some entries, a second list of options. In every
 * entry, the options in the list before the handler take no value in the usage line (--http-log,
 * --json, --allow-metered), and those in the list after it are each followed by a value such as
 * SECONDS, DIR or URL.
 */
#include "Commands.h"

namespace varno::tool
{
// Entries are kept in the order written here, and nothing sorts them, so anything that walks the
// table sees this order.
const std::vector<Command>& commands()
{
    // A function-local static, built on the first call (thread-safely, by C++11 rules) and kept
    // until the program exits, so it does not depend on the initialisation order of other files'
    // globals. Entries without the second option list, such as torrent-size, leave that member to
    // its default. The two counts match the positional words of each usage line: 2 and 2 for "URL
    // FILE", 0 and 2 for library's "add DIR", 0 and 0 for pause-all, and 1 and -1 for check, whose
    // FILE... repeats. --source appears once in install's list, although its usage marks it
    // repeatable.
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
        { "move",
          "NAME|PRODUCT.json|FOLDER DEST",
          "move a sound bank (its container NAME, or the bank a product object names), or every container of "
          "FOLDER, into DEST, which becomes a library folder: each container is copied, checked and put in place "
          "before the original goes (on one file system, renamed); a bank with a job running is not moved; on a "
          "terminal a bar shows the amount, speed and time left; Ctrl-C cancels and puts everything back",
          2,
          2,
          {},
          moveCommand },
        { "install",
          "PRODUCT.json [--install-folder DIR] [--source DIR]... [--mirror URL] [--keep-archives DIR] "
          "[--max-rate MIB_PER_S] [--timeout SECONDS] [--retry-window SECONDS] [--allow-metered] [--json]",
          "download and install the product object the store page would hand to clientDownload, as the "
          "application does, keeping the machine awake meanwhile; on a terminal one line shows the job and ends "
          "on how it ended; the page's messages are printed as JSON lines with --json or when the output is no "
          "terminal; Ctrl-C pauses it and the same command resumes it; --install-folder installs into DIR this "
          "once; --source looks for the archive in DIR first (repeatable, before the LocalSources setting; DIR "
          "is only read), --mirror asks the studio mirror at URL before the store, --keep-archives keeps the "
          "archive in DIR once installed (each for this run, in place of the setting); --max-rate limits the "
          "speed (default: the setting); on a metered network the download waits unless --allow-metered or "
          "the setting lets it go",
          1,
          1,
          { "--json", "--allow-metered" },
          installCommand,
          { "--install-folder", "--source", "--mirror", "--keep-archives", "--max-rate", "--timeout",
            "--retry-window" } },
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
        { "repair",
          "PRODUCT.json [--install-folder DIR] [--max-rate MIB_PER_S] [--timeout SECONDS] [--json]",
          "as install; a sound bank already in place at the offered version keeps its intact containers and "
          "fetches only the missing and damaged ones, which are printed with their size before anything starts",
          1,
          1,
          { "--json" },
          repairCommand,
          { "--install-folder", "--max-rate", "--timeout" } },
        { "adopt",
          "PRODUCT.json FOLDER [--max-rate MIB_PER_S] [--timeout SECONDS] [--json]",
          "take in the sound bank found in FOLDER (a restored backup, a disk from another machine): FOLDER joins "
          "the library folders, its containers are checked, intact ones at the offered version count as "
          "installed and missing or damaged ones are fetched as repair does",
          2,
          2,
          { "--json" },
          adoptCommand,
          { "--max-rate", "--timeout" } },
        { "pause-all",
          "",
          "pause every running job of the application and of other tavik-tool install and verify runs; their "
          "partial downloads stay for resume-all, or for the next run after a restart",
          0,
          0,
          {},
          pauseAllCommand },
        { "resume-all",
          "",
          "resume every job that the application and other tavik-tool runs keep paused",
          0,
          0,
          {},
          resumeAllCommand },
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
    // The reference stays valid for the whole run, since the vector is never rebuilt or changed
    // after its first construction.
    return table;
}
} // namespace varno::tool
