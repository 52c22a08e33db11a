// A page in the browser stand-in against a server on 127.0.0.1 that accepts every connection
// and never answers: each call that reads by URL gives up after one time-out of the settings,
// not one per read the call makes.
#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using skyvue::test::HttpTestServer;
using skyvue::test::ScopedEnv;

namespace {

// skyvue-host's exit status for the page with its arguments; -1 when it did not start or end.
int runPage(const std::string& page, const std::vector<std::string>& args)
{
    const char* build = std::getenv("SKYVUE_BUILD_DIR");
    if (!build)
        return -1;
    std::vector<std::string> words = {std::string(build) + "/bin/skyvue-host", "--include-dir",
                                      SKYVUE_SOURCE_DIR "/tests/support/pages", page};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(DeadServerPage, EachCallWaitsOneTimeOut)
{
    const char* const timeout = "2";
    HttpTestServer server;
    const std::vector<std::string> paths = {"/model.osgt",      "/schedule.osgt",  "/earth-schedule.osgt",
                                            "/globe-model.osgt", "/map.earth",      "/background.png",
                                            "/sky/posX.jpg",     "/sky/negX.jpg",   "/sky/posY.jpg",
                                            "/sky/negY.jpg",     "/sky/posZ.jpg",   "/sky/negZ.jpg",
                                            "/Quarvel/config/model.json"};
    for (const std::string& path : paths) {
        HttpTestServer::Reply never;
        never.delayBefore = std::chrono::minutes(10);
        server.route(path, never);
    }
    const std::string port = std::to_string(server.port());
    ScopedEnv connect("SKYVUE_HTTP_CONNECT_TIMEOUT", timeout);
    ScopedEnv transfer("SKYVUE_HTTP_TIMEOUT", timeout);
    // A model configuration, were one fetched, would come from the same dead server.
    ScopedEnv configHost("SKYVUE_MODEL_CONFIG_HOST", "127.0.0.1");
    ScopedEnv configPort("SKYVUE_MODEL_CONFIG_PORT", port.c_str());
    ScopedEnv configConnect("SKYVUE_MODEL_CONFIG_CONNECT_TIMEOUT", timeout);
    ScopedEnv configTransfer("SKYVUE_MODEL_CONFIG_TIMEOUT", timeout);
    ScopedEnv cache("OSG_FILE_CACHE", (skyvue::test::makeTempDir("dead-server-cache") + "cache").c_str());
    ScopedEnv lp("LP_NUM_THREADS", "0");

    const int status =
        runPage(SKYVUE_SOURCE_DIR "/tests/plugin/server_pages/dead_server.js", {server.url(""), timeout});
    EXPECT_EQ(status, 0) << "the page failed: its output says which call waited how long";
    // Each call asked the server once: its first read, and nothing after the time-out.
    for (const std::string& path : paths) {
        const bool first = path != "/Quarvel/config/model.json" && path.compare(0, 5, "/sky/") != 0;
        EXPECT_EQ(server.requestCount(path), first || path == "/sky/posX.jpg" ? 1 : 0) << path;
    }
}
