// transfer-bench-server FOLDER
// Serves the files of FOLDER over HTTP on a free loopback port until the process is interrupted or
// terminated, reading each answer from disk piece by piece (byte ranges honoured), so that a large
// file is never held in memory. Prints "http://127.0.0.1:PORT/" on the standard output once it
// listens.

#include "fileserver/FileServer.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: transfer-bench-server FOLDER\n");
        return 2;
    }

    // The signals that end the server are taken here, so that it ends through its destructor.
    sigset_t endSignals;
    sigemptyset (&endSignals);
    sigaddset (&endSignals, SIGINT);
    sigaddset (&endSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &endSignals, nullptr);

    varno::FileServer server (juce::File (std::filesystem::absolute (argv[1]).string()));
    if (server.start() == 0)
    {
        std::fprintf (stderr, "transfer-bench-server: cannot listen\n");
        return 1;
    }
    std::printf ("%s\n", server.url().c_str());
    std::fflush (stdout);

    int received = 0;
    sigwait (&endSignals, &received);
    return 0;
}
