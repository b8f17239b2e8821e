// transfer-bench-server FOLDER
// Serves the files of FOLDER over HTTP on a free loopback port until the process is ended, reading
// each answer from disk in large blocks (byte ranges honoured), so that a large file is never held
// in memory. Prints "http://127.0.0.1:PORT/" on the standard output once it listens.

#include <httplib.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t blockSize = 256 * 1024;

struct OpenFile
{
    explicit OpenFile (const std::string& path) : descriptor (open (path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (descriptor >= 0)
            close (descriptor);
    }
    int descriptor;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: transfer-bench-server FOLDER\n");
        return 2;
    }
    const auto folder = std::filesystem::absolute (argv[1]);

    httplib::Server server;
    server.Get (R"(/([^/]+))",
                [&] (const httplib::Request& request, httplib::Response& response)
                {
                    const auto path = (folder / request.matches[1].str()).string();
                    auto file = std::make_shared<OpenFile> (path);
                    struct stat status
                    {};
                    if (file->descriptor < 0 || fstat (file->descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
                    {
                        response.status = 404;
                        return;
                    }
                    auto block = std::make_shared<std::vector<char>> (blockSize);
                    response.set_content_provider (
                        static_cast<size_t> (status.st_size), "application/octet-stream",
                        [file, block] (size_t offset, size_t length, httplib::DataSink& sink)
                        {
                            const auto want = std::min (length, block->size());
                            const auto got = pread (file->descriptor, block->data(), want, static_cast<off_t> (offset));
                            return got > 0 && sink.write (block->data(), static_cast<size_t> (got));
                        });
                });

    const int port = server.bind_to_any_port ("127.0.0.1");
    if (port <= 0)
    {
        std::fprintf (stderr, "transfer-bench-server: cannot listen\n");
        return 1;
    }
    std::printf ("http://127.0.0.1:%d/\n", port);
    std::fflush (stdout);
    return server.listen_after_bind() ? 0 : 1;
}
