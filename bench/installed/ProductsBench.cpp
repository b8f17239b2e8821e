// The page's product list as the running application answers it: the web view helper's line that
// calls clientProducts with the products of PRODUCTS_JSON is read, the product operations answer it
// over the user's settings (HOME and the XDG variables), and the reply line is written, all in this
// one process, as the application does on its message thread. The process's own start is not
// part of what the page waits for, and is not measured. The log goes to the user's log file as the
// application's does. After WARMUP calls (the first one stores each library folder's index), RUNS
// calls are timed; for each, a line gives the milliseconds of clientProducts itself, then those of
// the whole answer (the line read, the call, the reply made).
// Usage: bench_installed_products PRODUCTS_JSON WARMUP RUNS

#include "base/DynamicValue.h"
#include "products/ProductOperations.h"
#include "settings/AppInfo.h"
#include "settings/AppSettings.h"
#include "support/SupportBundle.h"

#include <juce_events/juce_events.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace
{
using namespace varno;

/** The application's log: its file, rotated at 5 MiB, info and above, written out every second. */
void logAsTheApplicationDoes()
{
    const auto file = support::logFile();
    file.getParentDirectory().createDirectory();
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt> (file.getFullPathName().toStdString(),
                                                                        5 * 1024 * 1024, 1, true);
    sink->set_level (spdlog::level::info);
    auto logger = std::make_shared<spdlog::logger> (AppInfo::version, sink);
    logger->set_level (spdlog::level::trace);
    spdlog::flush_every (std::chrono::seconds (1));
    spdlog::set_default_logger (logger);
}

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** One page call as the web view hands it over and answers it: the helper's line read, the
    function called with its first argument, the reply line made. The milliseconds of the call
    alone, then those of the whole answer; negative when there was no reply. */
std::pair<double, double> answerPageCall (products::ProductOperations& operations, const juce::String& line)
{
    const auto start = Clock::now();
    const auto call = DynamicValue::fromJson (line);
    const auto args = call["args"];
    const auto callStart = Clock::now();
    const auto answer = DynamicValue (operations.clientProducts (args[0].getVar()));
    const auto callTook = millisecondsSince (callStart);
    auto reply = DynamicValue::object();
    reply.setMember ("type", "reply");
    reply.setMember ("id", call["id"]);
    reply.setMember ("ok", true);
    reply.setMember ("json", answer.toJson());
    const bool replied = reply.toJson().isNotEmpty() && answer.size() > 0;
    return { callTook, replied ? millisecondsSince (start) : -1.0 };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: bench_installed_products PRODUCTS_JSON WARMUP RUNS\n");
        return 2;
    }
    const juce::File productsFile (juce::String::fromUTF8 (argv[1]));
    const int warmup = std::atoi (argv[2]), runs = std::atoi (argv[3]);
    const auto products = productsFile.loadFileAsString().trim();
    if (products.isEmpty())
    {
        std::fprintf (stderr, "bench_installed_products: cannot read %s\n", argv[1]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    logAsTheApplicationDoes();
    juce::PropertiesFile properties (settingsFileOptions());
    AppSettings settings (&properties);
    auto operations = std::make_shared<products::ProductOperations> (settings);

    // The helper's line: the call with the page's list as its one argument.
    const auto line =
        "{\"type\": \"invoke\", \"id\": 1, \"function\": \"clientProducts\", \"args\": [" + products + "]}";
    int status = 0;
    for (int i = 0; i < warmup + runs; ++i)
    {
        const auto [call, answer] = answerPageCall (*operations, line);
        if (answer < 0)
            status = 1;
        if (i >= warmup)
            std::printf ("%.3f %.3f\n", call, answer);
    }
    operations->close();
    spdlog::shutdown();
    return status;
}
