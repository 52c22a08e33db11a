#pragma once

// The browser stand-in run as a child process by a test: a page with its arguments and extra
// environment, watched while it runs, with its exit, time, memory and output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skyvue::test {

struct HostRun {
    bool finished = false;  // within the bound
    bool stopped = false;   // ended by the test once what it waited for was seen
    int exitCode = -1;      // -1 when killed by a signal
    double seconds = 0;
    std::uint64_t peakMemory = 0;  // the host's largest resident size, in bytes
    std::string output;     // standard output and error
};

// Called while the host runs, every few milliseconds, with the seconds since its start and its
// output so far.
using HostWatch = std::function<void(double seconds, const std::string& output)>;

// skyvue-host (of the build in SKYVUE_BUILD_DIR) running the page, with the shared test pages
// as an include folder, the arguments and the extra environment (ahead of the test's own); its
// output goes to logPath. Killed when it runs past boundSeconds (times the build's time factor:
// the bound only ends a run that went wrong), or as soon as `until` (asked every few
// milliseconds) holds.
HostRun runHostPage(const std::string& page, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv, int boundSeconds, const std::string& logPath,
                    const HostWatch& watch = nullptr, const std::function<bool()>& until = nullptr);

// The extra environment that preloads the slow resolver (slow_resolver.c, built into the lib
// folder of SKYVUE_BUILD_DIR) into a host: lookups of `host` take a minute, each noted as a line
// in logPath, and then give 127.0.0.1. AddressSanitizer is told to accept the preload ahead of
// its runtime.
std::vector<std::string> slowResolverEnvironment(const std::string& host, const std::string& logPath);

// The whole text of a file; empty when it cannot be read.
std::string fileText(const std::string& path);

// Writes the script that tells a page (through tests/globe/tile_pages/server_requests.js) the
// requests of interest a server has seen (it sets serverRequests), when that number changed.
class RequestsForPage {
public:
    explicit RequestsForPage(std::string path);
    ~RequestsForPage();
    RequestsForPage(const RequestsForPage&) = delete;
    RequestsForPage& operator=(const RequestsForPage&) = delete;
    const std::string& path() const { return _path; }
    void tell(int seen);

private:
    std::string _path;
    int _told = -1;
};

}  // namespace skyvue::test
