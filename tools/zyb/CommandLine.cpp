/*
 * Turns zyb's argument list into a CommandLine and supplies the help text. parseCommandLine walks
 * the list once: words starting with a dash are options, some of which take the next word as their
 * value; the first other word must be one of the known command names, and every later one becomes
 * a positional argument. helpText assembles the fixed usage strings into either the page for
 * create or the whole page. The parser checks only option values and the command name; how many
 * positional arguments a command needs is left to the command itself.
 */
#include "CommandLine.h"

namespace varno::zyb
{
namespace
{
// The only names accepted as a command. A name listed here that has no branch in runCommand
// reaches that function's "unknown command" failure.
const juce::StringArray commands{ "create", "ls", "cat", "extract", "info", "verify", "diff", "patch", "digest" };

const char* const usage = R"(Usage:
  zyb create [options] OUT.zyb FOLDER   build a container from a folder
  zyb ls [-R] FILE [PATH]               list a directory of a container
  zyb cat FILE PATH                     write a file's plain bytes to standard output
  zyb extract FILE DEST [PATH]          copy a directory (default: all) or a file to disk
  zyb info FILE                         version, name, names enciphered, end offset, checksum
  zyb verify FILE                       exit status 0 only when the stored checksum matches
  zyb diff FILE FOLDER PATCH            write a patch that turns FILE into the state of FOLDER
  zyb patch FILE PATCH                  apply a patch to a container
  zyb digest FILE|FOLDER                the content digest of a container, or of the container
                                        that FOLDER would make
  zyb --help | zyb COMMAND --help
)";

const char* const createHelp = R"(zyb create [options] OUT.zyb FOLDER

Builds a new container OUT.zyb holding FOLDER's files and subfolders (symbolic links are followed).
The container is written next to OUT.zyb and moved into place only when everything was added, so
a failed run leaves no partial container behind.

Options:
  --cipher-mode 0|1|2   how files are stored: 0 plain, 1 enciphered with the container's own
                        cipher, 2 enciphered with the cipher given by --cipher and --key-file.
                        Default 0, or 1 when --encrypt is given.
  --encrypt GLOB        encipher only files whose names match GLOB (others are stored plain)
  --plain GLOB          store files whose names match GLOB plain
  --exclude GLOB        leave out files and folders whose names match GLOB
  --cipher NAME         blowfish, light or stream: the cipher of mode 2
  --key-file FILE       the key of that cipher: all bytes of FILE
  --force               replace OUT.zyb when it exists
  --verbose             print a line per added entry
GLOB options may be repeated; a GLOB matches a file or folder name (not a path), with * and ?.
Files of mode 2 can only be read back with the same --cipher and --key-file.
)";

const char* const readingHelp = R"(
Every command that reads file data (cat, extract, diff, digest, patch) accepts --cipher NAME and
--key-file FILE to read files stored with cipher mode 2.
)";

const char* const exitHelp = R"(
Exit status: 0 on success, 1 when the work failed (the message says why), 2 for a usage error.
Progress of long work is shown on standard error when it is a terminal.
)";
} // namespace

// Only "create" gets a page of its own, made of its options and the exit statuses. Any other
// value, including the empty default and the name of another command, returns the whole text.
juce::String helpText (const juce::String& command)
{
    if (command == "create")
        return juce::String (createHelp) + exitHelp;

    // The whole page joins the overall usage, the create options, the note on reading mode-2 data,
    // the digest and path rules, and the exit statuses, in that order.
    return "zyb - build, inspect and patch .zyb sound-bank containers\n\n" + juce::String (usage) + "\n" + createHelp
           + readingHelp
           + "\nThe content digest is the lower-case hex MD5 of one line per file, in byte order of the\n"
             "files' paths: the path from the root (\"/Samples/kick.wav\"), a tab, the size of the plain\n"
             "data, a tab, the MD5 of the plain data. It depends only on what the files hold, so two\n"
             "containers with the same files have the same content digest.\n"
           + "\nPaths inside a container use \"/\" between names; the empty path or \"/\" is the root.\n"
             "A patch holds additions, removals and replacements; zyb patch applies each command in\n"
             "order and reports the ones it could not apply. It refuses a container whose checksum\n"
             "does not match its data (see zyb verify). A patched container that holds much data no\n"
             "longer used is rewritten without it (files of cipher mode 2 need their cipher for that).\n"
           + exitHelp;
}

// Options may also come before the command (for example "zyb --help"). Nothing here checks
// argument counts, file existence or whether an option fits the command.
std::optional<CommandLine> parseCommandLine (const juce::StringArray& args, juce::String& error)
{
    CommandLine line;
    bool optionsEnded = false;

    // The value lambda can advance i past the word it consumes, so the loop's own ++i then moves
    // on to the word after that value.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next word whatever it looks like, so "--exclude --force" stores "--force" as a
        // pattern. The only failure is running out of words, which names the option in the error.
        auto value = [&] (juce::String& out) -> bool
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };

        // A lone "-" counts as an ordinary word. After "--" every word, including ones starting
        // with a dash, is treated as the command or as an argument.
        if (! optionsEnded && arg.startsWith ("-") && arg != "-")
        {
            juce::String v;
            if (arg == "--")
                optionsEnded = true;
            else if (arg == "--help" || arg == "-h")
                line.help = true;
            else if (arg == "-R" || arg == "--recursive")
                line.recursive = true;
            else if (arg == "--verbose" || arg == "-v")
                line.verbose = true;
            else if (arg == "--force" || arg == "-f")
                line.force = true;
            else if (arg == "--encrypt" || arg == "--plain" || arg == "--exclude")
            {
                if (! value (v))
                    return std::nullopt;
                (arg == "--encrypt" ? line.encryptGlobs
                 : arg == "--plain" ? line.plainGlobs
                                    : line.excludeGlobs)
                    .add (v);
            }
            else if (arg == "--cipher-mode")
            {
                if (! value (v))
                    return std::nullopt;
                // The value is compared as exact text, so "00", "+1" or " 1" are rejected.
                // getIntValue runs only after that check; when the option is absent cipherMode
                // stays empty, so create can pick its default.
                if (v != "0" && v != "1" && v != "2")
                {
                    error = "--cipher-mode must be 0, 1 or 2, not \"" + v + "\"";
                    return std::nullopt;
                }
                line.cipherMode = v.getIntValue();
            }
            else if (arg == "--cipher")
            {
                // The name is stored before it is checked. On a bad name the whole line is
                // discarded, so that leftover value is never used.
                if (! value (line.cipherName))
                    return std::nullopt;
                if (line.cipherName != "blowfish" && line.cipherName != "light" && line.cipherName != "stream")
                {
                    error = "--cipher must be blowfish, light or stream, not \"" + line.cipherName + "\"";
                    return std::nullopt;
                }
            }
            else if (arg == "--key-file")
            {
                if (! value (v))
                    return std::nullopt;
                // Resolved against the working directory at parse time; whether the file exists or
                // can be read is checked later by useDataCipher.
                line.keyFile = juce::File::getCurrentWorkingDirectory().getChildFile (v);
            }
            else
            {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            continue;
        }

        // The first non-option word must be a command, so a misspelt command is rejected right
        // away, even when --help comes after it.
        if (line.command.isEmpty())
        {
            if (! commands.contains (arg))
            {
                error = "unknown command \"" + arg + "\"";
                return std::nullopt;
            }
            line.command = arg;
        }
        else
        {
            line.arguments.add (arg);
        }
    }

    // A bare --help with no command is accepted and leaves command empty; any other line without a
    // command is an error.
    if (line.command.isEmpty() && ! line.help)
    {
        error = "no command given";
        return std::nullopt;
    }
    return line;
}
} // namespace varno::zyb
