// Starts the application and WebKitGTK's own MiniBrowser on the same local page, turn about, and
// measures for each: the time from starting the process to the page's load event (the page posts
// to the server from its load handler), and the memory of the whole process tree (proportional set
// size, so that shared libraries are split fairly) after five seconds at rest.
//
//   bench_webview APPLICATION MINIBROWSER [RUNS]
//
// Needs an X display. Each run gets a fresh home folder, so both start without caches.

#include "testing/PageServer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Passed to `posix_spawn`, so each child inherits the HOME, XDG and compositing variables that
// were set with `setenv` just before it starts.
extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

/** A page like a store's front page: a header, a grid of 240 product cards, styles and a script. */
std::string storePage()
{
    // The cards are built first and then spliced between the styled head and the script; each
    // card's index appears in its heading and in its button's call to `select`.
    std::string cards;
    for (int i = 0; i < 240; ++i)
        cards += "<div class=card><h3>Sound bank " + std::to_string (i)
                 + "</h3><p>Strings, pads and textures for "
                   "scoring. 2.4 GB, 1200 patches.</p><button onclick='select("
                 + std::to_string (i) + ")'>Download</button></div>\n";
    // The load handler posts "loaded " followed by `performance.now()` to one decimal; `measure`
    // reads the number after the first space as the engine's own load time.
    return R"(<!doctype html><html><head><meta charset=utf-8><title>Varno store</title><style>
body { margin: 0; font-family: sans-serif; background: #15202b; color: #e8eef2; }
header { padding: 16px 24px; background: #1b5e8c; font-size: 22px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 12px; padding: 16px; }
.card { background: #22303c; border-radius: 8px; padding: 12px; box-shadow: 0 2px 6px rgba(0,0,0,.4); }
button { background: #2d8fd5; color: white; border: 0; border-radius: 4px; padding: 6px 12px; }
</style></head><body><header>Varno store</header><div class=grid>)"
           + cards + R"(</div><script>
var selected = -1;
function select (i) { selected = i; }
window.VarnoClientRouter = { call: function (message) {} };
window.addEventListener ("load", function () {
    fetch ("/report", { method: "POST", body: "loaded " + performance.now().toFixed (1) });
});
</script></body></html>)";
}

// Reads the parent of every process under /proc, then walks down from `root`. Names whose integer
// value is not positive, such as "self", are skipped. The parent is the second token after the
// last ")", because the command name in parentheses may itself hold spaces or ")": "1234 (Web
// Content) S 1200 …" gives "S 1200 …" and so 1200.
std::vector<pid_t> processTree (pid_t root)
{
    std::map<pid_t, pid_t> parents;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        parents[pid] = juce::StringArray::fromTokens (afterName, " ", {})[1].getIntValue();
    }
    // Grows while it is read by index, so each process is appended after its parent and
    // descendants at any depth are found; a process started after the /proc snapshot is missed.
    std::vector<pid_t> tree{ root };
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back (pid);
    return tree;
}

/** Proportional set size of a process in KiB (its resident size when that cannot be read). */
long pssKiB (pid_t pid)
{
    // Reads the "Pss:" line of smaps_rollup, e.g. "Pss:   51234 kB" gives 51234, then falls back
    // to "VmRSS:" in status, and returns 0 when neither can be read, as for a process that has
    // gone.
    const auto proc = juce::File ("/proc/" + juce::String (pid));
    for (const auto& line : juce::StringArray::fromLines (proc.getChildFile ("smaps_rollup").loadFileAsString()))
        if (line.startsWith ("Pss:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    for (const auto& line : juce::StringArray::fromLines (proc.getChildFile ("status").loadFileAsString()))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

// A load time stays -1 when the spawn failed or no report came within 60 s; sizes are in KiB and
// `processes` counts the root.
struct Result
{
    double loadMs = -1, engineLoadMs = -1;
    long rootKiB = 0, treeKiB = 0;
    int processes = 0;
};

Result measure (const std::vector<std::string>& command, const juce::File& home, varno::testing::PageServer& server)
{
    // These variables are changed in this process as well, and every run overwrites all four
    // before its own spawn.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);

    std::vector<char*> argv;
    for (const auto& a : command)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    // Only reports arriving after this count, so a report left over from an earlier run is not
    // taken as this run's load.
    const auto reportsBefore = server.getReports().size();
    const auto started = Clock::now();
    pid_t pid = -1;
    Result result;
    if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return result;

    while (Clock::now() - started < std::chrono::seconds (60))
    {
        const auto reports = server.getReports();
        if (reports.size() > reportsBefore)
        {
            // `loadMs` is wall time from spawn, process start included, while `engineLoadMs` is
            // the page's own clock: "loaded 312.4" gives 312.4.
            result.loadMs = std::chrono::duration<double, std::milli> (Clock::now() - started).count();
            result.engineLoadMs =
                juce::String (reports.back()).fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
            break;
        }
        juce::Thread::sleep (2);
    }

    // The rest happens even after a timeout, so memory is measured on every run that spawned.
    juce::Thread::sleep (5000); // at rest
    const auto tree = processTree (pid);
    result.processes = (int) tree.size();
    // The root is in `tree` as its first entry, so `treeKiB` includes `rootKiB`.
    result.rootKiB = pssKiB (pid);
    for (auto p : tree)
        result.treeKiB += pssKiB (p);

    // Ends the run: the root is asked to quit; whatever of the tree is left after that is killed.
    kill (pid, SIGTERM);
    bool ended = false;
    // Polls for up to 10 s in 50 ms steps until the root has exited and been reaped.
    for (int waited = 0; waited < 10000 && ! ended; waited += 50)
    {
        ended = waitpid (pid, nullptr, WNOHANG) == pid;
        juce::Thread::sleep (50);
    }
    // Every other member of the tree is killed; the root is killed only when it was not reaped,
    // since after reaping its pid is no longer its own.
    for (auto p : tree)
        if (p != pid || ! ended)
            kill (p, SIGKILL);
    // Reaps the killed root so that it does not stay behind as a zombie.
    if (! ended)
        waitpid (pid, nullptr, 0);
    return result;
}

// Takes the values by copy so that sorting leaves the caller's alone; with an even count it takes
// the upper middle value, {10, 20, 30, 40} giving 30, and an empty list gives 0.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "usage: bench_webview APPLICATION MINIBROWSER [RUNS] (with an X display)\n");
        return 2;
    }
    const std::string application = argv[1], miniBrowser = argv[2];
    // Defaults to 3 runs; "0" or text that is not a number gives 1.
    const int runs = argc > 3 ? std::max (1, std::atoi (argv[3])) : 3;

    varno::testing::PageServer server;
    server.setPage ("/", storePage());
    const auto url = server.getBaseUrl() + "/";
    // Every run's home lies under this fresh folder, which is removed once all runs are done.
    const auto scratch =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("webview-bench", {}, false);

    std::map<std::string, std::vector<Result>> results;
    for (int run = 0; run < runs; ++run)
    {
        // MiniBrowser twice: as it comes (accelerated compositing, in software under Xvfb) and drawing
        // without compositing, as the application's helper does.
        for (const auto& [name, command] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                 { "application", { application } },
                 { "MiniBrowser", { miniBrowser, url.toStdString() } },
                 { "MiniBrowser-sw", { miniBrowser, url.toStdString() } } })
        {
            // The variable persists in this process, so it is removed again before every spawn
            // other than the software-drawing one.
            if (name == "MiniBrowser-sw")
                setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
            else
                unsetenv ("WEBKIT_DISABLE_COMPOSITING_MODE");
            // One fresh home per command and run, for example "MiniBrowser-sw-2" for the third
            // run.
            const auto home = scratch.getChildFile (name + "-" + std::to_string (run));
            const auto settings = home.getChildFile (".config/Varno Tavik/Varno Tavik.settings");
            settings.getParentDirectory().createDirectory();
            // The application's command carries no URL; this settings file in the fresh home sets
            // PageBaseUrl to the served page, and it is written for every command alike.
            settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE "
                                      "name=\"PageBaseUrl\" val=\""
                                      + url + "\"/>\n</PROPERTIES>\n");
            const auto result = measure (command, home, server);
            std::printf ("%-12s run %d: load event after %7.1f ms (engine %6.1f ms), at rest %6.1f MiB in %d "
                         "processes "
                         "(first process %6.1f MiB)\n",
                         name.c_str(), run + 1, result.loadMs, result.engineLoadMs, result.treeKiB / 1024.0,
                         result.processes, result.rootKiB / 1024.0);
            std::fflush (stdout);
            results[name].push_back (result);
        }
    }
    scratch.deleteRecursively();

    // Takes a pointer to member, so the same lambda serves the double `loadMs` and the long
    // `treeKiB`, each read as a double.
    const auto summary = [&] (const std::string& name, auto field)
    {
        std::vector<double> values;
        for (const auto& r : results[name])
            values.push_back ((double) (r.*field));
        return median (values);
    };
    std::printf ("\nmedian of %d runs        application   MiniBrowser   ratio   MiniBrowser-sw   ratio\n", runs);
    // The ratios are the application's value over each browser's, so a ratio above 1 means the
    // application was slower or larger; `scale` is 1024 to turn KiB into MiB.
    const auto row = [&] (const char* what, auto field, double scale, const char* unit)
    {
        const double app = summary ("application", field) / scale, mini = summary ("MiniBrowser", field) / scale,
                     sw = summary ("MiniBrowser-sw", field) / scale;
        std::printf ("%-22s %8.1f %-3s  %8.1f %-3s  %5.2f   %8.1f %-3s     %5.2f\n", what, app, unit, mini, unit,
                     app / mini, sw, unit, app / sw);
    };
    row ("start to load event", &Result::loadMs, 1.0, "ms");
    row ("memory at rest (PSS)", &Result::treeKiB, 1024.0, "MiB");
    return 0;
}
