// tavik-reg: the command-line front end of the registry store, for installers, support staff and
// tests. Exit status 0 on success, 1 when the key or value is missing or the store cannot be
// written, 2 for a usage error.

#include "base/Utf8Locale.h"
#include "platform/FileRegistryStore.h"
#include "platform/Registry.h"

#include <iostream>
#include <optional>

using namespace varno::platform;

namespace
{
// Printed for --help. Its command list follows the branches of run and its options those of parse,
// so a new command or option means changing both places.
const char* const usage = R"(Usage: tavik-reg [--view 32|64] COMMAND ARGUMENTS

Reads and writes the registry store of Varno Tavik ($XDG_CONFIG_HOME/VarnoRegistry, or
~/.config/VarnoRegistry). Keys are written as "HIVE\Key\Subkey" (HKEY_LOCAL_MACHINE or HKLM,
HKEY_CURRENT_USER or HKCU, HKEY_CLASSES_ROOT or HKCR, HKEY_USERS, HKEY_CURRENT_CONFIG); a value as
its key followed by "\Name", and a key's default value as the key followed by "\". Names of keys
and values ignore letter case. Quote paths for the shell: 'HKCU\SOFTWARE\Varno\Name'.

Commands:
  get VALUE [--hex] [--output FILE]   print a value: text as it is, bytes as hexadecimal (--hex
                                      prints text as the hexadecimal of its UTF-16 form too);
                                      --output writes the raw bytes (text as UTF-8) to FILE
  set VALUE TEXT                      store a text value
  set VALUE --binary HEX              store bytes given as hexadecimal (spaces and colons allowed)
  set VALUE --binary-file FILE        store the bytes of a file
  delete KEY                          delete a key with all its values and subkeys
  delete --value VALUE                delete one value
  list KEY [--values]                 list the subkeys, one per line, in case-insensitive order;
                                      --values lists the values too, as NAME<TAB>TYPE<TAB>DATA

Options:
  --view 32|64   the registry view (default 64)
  --help         show this text
  --             end of options (for a TEXT that begins with "-")

Exit status: 0 success, 1 missing key or value or a store that cannot be written, 2 usage error.
)";

// What parse gathers from the command line: options as flags or optional strings, and the command
// with its arguments in positional, in the order given.
struct Arguments
{
    RegistryView view = RegistryView::defaultView;
    juce::StringArray positional;
    std::optional<juce::String> binaryHex;
    std::optional<juce::String> binaryFile;
    std::optional<juce::String> outputFile;
    bool hex = false;
    bool values = false;
    // Set by --value, which only delete reads. The other commands ignore it, just as only get
    // reads --hex and --output and only list reads --values.
    bool valueOnly = false;
    bool help = false;
};

// Thrown for any misuse of the command line, both by parse and by run; main turns it into status 2
// with a hint to --help.
struct UsageError
{
    juce::String message;
};

// Walks argv once. Any word not starting with "--", including "-x" and a lone "-", is positional,
// so options may come before, between or after the command words, and after "--" every word is
// positional. A repeated option keeps its last value.
Arguments parse (int argc, char** argv)
{
    Arguments args;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));
        // Moves i past the value so the loop skips it; a value that itself begins with "--" is
        // taken as it is.
        const auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw UsageError{ arg + " needs a value" };
            return juce::String (juce::CharPointer_UTF8 (argv[++i]));
        };

        if (optionsEnded || ! arg.startsWith ("--"))
            args.positional.add (arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help")
            args.help = true;
        else if (arg == "--view")
        {
            const auto view = next();
            if (view == "32")
                args.view = RegistryView::view32;
            else if (view == "64")
                args.view = RegistryView::view64;
            else
                throw UsageError{ "--view takes 32 or 64, not \"" + view + "\"" };
        }
        else if (arg == "--binary")
            args.binaryHex = next();
        else if (arg == "--binary-file")
            args.binaryFile = next();
        else if (arg == "--output")
            args.outputFile = next();
        else if (arg == "--hex")
            args.hex = true;
        else if (arg == "--values")
            args.values = true;
        else if (arg == "--value")
            args.valueOnly = true;
        else
            throw UsageError{ "unknown option " + arg };
    }
    return args;
}

// Reads pairs of hex digits, skipping spaces, colons, tabs and newlines even between the two
// digits of one byte. For example, "0A:1b" and "0 A1 B" both give the bytes 0x0A 0x1B. Both letter
// cases work, and an empty text gives no bytes.
juce::MemoryBlock parseHex (const juce::String& text)
{
    juce::MemoryBlock bytes;
    // The first digit of the byte being read, or -1 between bytes; for example, high 0xA followed
    // by digit 0x3 gives 0xA3.
    int high = -1;
    for (auto c : text)
    {
        if (c == ' ' || c == ':' || c == '\t' || c == '\n')
            continue;
        const int digit = juce::CharacterFunctions::getHexDigitValue (c);
        if (digit < 0)
            throw UsageError{ "--binary takes hexadecimal digits, not \"" + text + "\"" };
        if (high < 0)
            high = digit;
        else
        {
            const auto byte = (uint8_t) ((high << 4) | digit);
            bytes.append (&byte, 1);
            high = -1;
        }
    }
    // A digit left over means an odd count, such as "ABC".
    if (high >= 0)
        throw UsageError{ "--binary needs an even number of hexadecimal digits" };
    return bytes;
}

// The bytes as hex with no separators, which set --binary accepts back.
juce::String toHex (const juce::MemoryBlock& bytes)
{
    return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0);
}

// Counts the command word too: "get X" is two positional words.
void expectPositional (const Arguments& args, int count, const char* what)
{
    if (args.positional.size() != count)
        throw UsageError{ juce::String (what) };
}

// A key with an empty path, that is a hive, passes here; delete rejects it itself, while list
// accepts it.
RegistryKey keyArgument (const juce::String& text, RegistryView view)
{
    auto key = RegistryKey::parse (text, view);
    if (! key)
        throw UsageError{ "not a key path: \"" + text + "\" (expected HIVE\\Key\\...)" };
    return *key;
}

// Rejects a value path whose key is a hive. An empty name passes, which the usage text describes
// as the key's default value written with a trailing backslash.
std::pair<RegistryKey, juce::String> valueArgument (const juce::String& text, RegistryView view)
{
    auto split = Registry::splitValuePath (text, view);
    if (! split || split->first.path.isEmpty())
        throw UsageError{ "not a value path: \"" + text + "\" (expected HIVE\\Key\\Name)" };
    return *split;
}

// Runtime failures go through here and give status 1, unlike usage errors, which are thrown and
// give 2.
int fail (const juce::String& message)
{
    std::cerr << "tavik-reg: " << message << std::endl;
    return 1;
}

// Dispatches on the first positional word; main has already made sure there is one. A command word
// that matches no branch falls through to a usage error.
int run (const Arguments& args)
{
    FileRegistryStore store (FileRegistryStore::defaultFolder());
    const auto command = args.positional[0];
    const auto cannotWrite =
        "cannot write the registry store in " + FileRegistryStore::defaultFolder().getFullPathName();

    if (command == "get")
    {
        expectPositional (args, 2, "get takes one value path");
        const auto [key, name] = valueArgument (args.positional[1], args.view);
        const auto value = store.getValue (key, name);
        if (! value)
            return fail ("no value " + args.positional[1]);

        if (args.outputFile)
        {
            // With --output, text is written as its UTF-8 bytes with no terminating zero or
            // newline, and binary as stored; a relative FILE is resolved against the current
            // folder.
            const auto bytes = value->type == RegistryValue::Type::text
                                   ? juce::MemoryBlock (value->text.toRawUTF8(), value->text.getNumBytesAsUTF8())
                                   : value->bytes;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (*args.outputFile);
            if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
                return fail ("cannot write " + file.getFullPathName());
            return 0;
        }
        // --hex prints rawBytes, which for text the usage describes as its UTF-16 form.
        if (value->type == RegistryValue::Type::binary || args.hex)
            std::cout << toHex (value->rawBytes()) << "\n";
        else
            std::cout << value->text << "\n";
        return 0;
    }

    if (command == "set")
    {
        // With --binary or --binary-file only the value path is positional, so a third word is a
        // usage error. Giving both options is a usage error too, checked only after the path has
        // parsed.
        const bool binary = args.binaryHex || args.binaryFile;
        expectPositional (args, binary ? 2 : 3,
                          "set takes a value path and a text, or a value path with --binary HEX or --binary-file FILE");
        const auto [key, name] = valueArgument (args.positional[1], args.view);

        RegistryValue value;
        if (args.binaryHex && args.binaryFile)
            throw UsageError{ "give either --binary or --binary-file" };
        if (args.binaryHex)
            value = RegistryValue::fromBytes (parseHex (*args.binaryHex));
        else if (args.binaryFile)
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (*args.binaryFile);
            juce::MemoryBlock bytes;
            // A missing file or a folder ends with status 1 and nothing is stored.
            if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
                return fail ("cannot read " + file.getFullPathName());
            value = RegistryValue::fromBytes (bytes);
        }
        else
            value = RegistryValue::fromText (args.positional[2]);

        return store.setValue (key, name, value) ? 0 : fail (cannotWrite);
    }

    if (command == "delete")
    {
        expectPositional (args, 2,
                          args.valueOnly ? "delete --value takes one value path" : "delete takes one key path");
        // A missing value or key is reported with status 1 before any delete, so deleting
        // something absent never succeeds.
        if (args.valueOnly)
        {
            const auto [key, name] = valueArgument (args.positional[1], args.view);
            if (! store.getValue (key, name))
                return fail ("no value " + args.positional[1]);
            return store.deleteValue (key, name) ? 0 : fail (cannotWrite);
        }
        const auto key = keyArgument (args.positional[1], args.view);
        if (key.path.isEmpty())
            throw UsageError{ "a hive cannot be deleted" };
        if (! store.keyExists (key))
            return fail ("no key " + args.positional[1]);
        return store.deleteKey (key) ? 0 : fail (cannotWrite);
    }

    if (command == "list")
    {
        expectPositional (args, 2, "list takes one key path");
        const auto key = keyArgument (args.positional[1], args.view);
        // No result means no such key; an existing key without subkeys prints nothing and exits 0.
        const auto subkeys = store.listSubkeys (key);
        if (! subkeys)
            return fail ("no key " + args.positional[1]);
        for (const auto& name : *subkeys)
            std::cout << name << "\n";
        // Values come after all the subkeys; when listValues gives nothing, only the subkeys are
        // printed and the status stays 0.
        if (args.values)
            if (const auto values = store.listValues (key))
                for (const auto& [name, value] : *values)
                {
                    // Binary data goes through toHex, so the third column of a binary row has no
                    // spaces.
                    const bool text = value.type == RegistryValue::Type::text;
                    std::cout << name << "\t" << (text ? "text" : "binary") << "\t"
                              << (text ? value.text : toHex (value.bytes)) << "\n";
                }
        return 0;
    }

    throw UsageError{ "unknown command " + command };
}
} // namespace

int main (int argc, char** argv)
{
    varno::useUtf8CharacterLocale();

    try
    {
        // --help wins over a missing or unknown command, which only run detects, but not over an
        // unknown option, because parse throws before this check.
        const auto args = parse (argc, argv);
        if (args.help)
        {
            std::cout << usage;
            return 0;
        }
        if (args.positional.isEmpty())
            throw UsageError{ "no command given" };
        return run (args);
    }
    catch (const UsageError& error)
    {
        std::cerr << "tavik-reg: " << error.message << "\n"
                  << "Try tavik-reg --help." << std::endl;
        return 2;
    }
}
