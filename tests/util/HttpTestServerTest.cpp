// The test server itself, driven by plain libcurl, so other areas can rely on it.
#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using skyvue::test::HttpTestServer;
using namespace std::chrono_literals;

// Collected outcome of one request; status stays 0 when no response arrived, e.g. after a failed
// connect.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string contentType;
    std::string body;
};

// libcurl write callback: appends each chunk to the string set as CURLOPT_WRITEDATA and reports
// every byte as taken, since a shorter count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Performs one blocking GET on a fresh easy handle, so calls on different threads share no curl
// state; userpwd adds Basic credentials and timeoutMs bounds the whole transfer.
Fetched fetch(const std::string& url, const std::string& userpwd = "", long timeoutMs = 5000)
{
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    // Redirects are followed, so "/old" yields the target's body and adds a request on
    // "/doc.json".
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for timeouts, which matters when fetch runs on many threads
    // at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // keep "/data/../" as written
    if (!userpwd.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    }
    // Failures come back in code rather than stopping the call, so tests can assert on timeouts
    // and refused connections.
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.contentType = type;
    curl_easy_cleanup(curl);
    return result;
}

TEST(HttpTestServer, RoutesAnswerWithTheirStatusTypeAndBody)
{
    const std::string dir = skyvue::test::makeTempDir("http-server");
    // The content holds a zero byte, so it is built with an explicit length to keep all six bytes.
    std::ofstream(dir + "tile.png", std::ios::binary) << std::string("\x89PNG\0\1", 6);
    std::ofstream(dir + "secret.txt") << "outside";

    HttpTestServer server;
    server.serveBody("/doc.json", "{\"a\":1}", "application/json");
    server.serveBody("/boom", "failed", "text/plain", 500);
    server.serveFile("/file.png", dir + "tile.png");
    // Points at a file that does not exist, so it answers like an unknown route.
    server.serveFile("/gone.png", dir + "missing.png");
    server.serveFolder("/data/", dir);
    server.redirect("/old", "/doc.json");
    server.serveBody("/private", "hidden", "text/plain");
    // The password itself holds a colon; the cases below show "user:pa:ss" is still accepted.
    server.requireBasicAuth("/private", "user", "pa:ss");

    struct Case {
        std::string path, userpwd;
        long status;
        std::string contentType, body;
    } cases[] = {
        {"/doc.json", "", 200, "application/json", "{\"a\":1}"},
        {"/doc.json?x=1", "", 200, "application/json", "{\"a\":1}"},
        {"/boom", "", 500, "text/plain", "failed"},
        {"/nothing", "", 404, "text/plain", "not found"},
        {"/file.png", "", 200, "image/png", std::string("\x89PNG\0\1", 6)},
        {"/gone.png", "", 404, "text/plain", "not found"},
        {"/data/tile.png", "", 200, "image/png", std::string("\x89PNG\0\1", 6)},
        {"/data/../secret.txt", "", 403, "text/plain", "forbidden"},
        {"/old", "", 200, "application/json", "{\"a\":1}"},
        {"/private", "", 401, "text/plain", "unauthorized"},
        {"/private", "user:wrong", 401, "text/plain", "unauthorized"},
        {"/private", "user:pa:ss", 200, "text/plain", "hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.userpwd);
        const Fetched got = fetch(server.url(c.path), c.userpwd);
        // A transport failure ends the loop, since status and body would then say nothing.
        ASSERT_EQ(got.code, CURLE_OK);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.contentType, c.contentType);
        EXPECT_EQ(got.body, c.body);
    }
    EXPECT_EQ(server.requestCount("/doc.json"), 3);  // twice directly, once through the redirect
    // Rejected attempts are counted too, so all three "/private" cases add up here.
    EXPECT_EQ(server.requestCount("/private"), 3);
    // Header names are looked up in lower case.
    EXPECT_EQ(server.lastRequest("/private").headers["authorization"], "Basic " + HttpTestServer::base64("user:pa:ss"));
    EXPECT_EQ(server.lastRequest("/doc.json").target, "/doc.json");

    // Many clients at once, each answered.
    std::vector<std::thread> clients;
    // Forty parallel clients check that concurrent connections are each answered, each thread with
    // its own handle through fetch.
    for (int i = 0; i < 40; ++i)
        clients.emplace_back([&] { EXPECT_EQ(fetch(server.url("/many")).status, 404); });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(server.requestCount("/many"), 40);
}

TEST(HttpTestServer, SlowReplyIsCutByClientTimeoutAndStopInterruptsIt)
{
    HttpTestServer server;
    server.serveBody("/slow", std::string(1000, 'x'), "text/plain");
    server.setDelay("/slow", 0ms, 200ms, 100);
    // The 300 ms client limit is shorter than this delayed reply, so curl gives up holding only
    // part of the body.
    const Fetched cut = fetch(server.url("/slow"), "", 300);
    EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(cut.body.size(), 1000u);

    server.setDelay("/slow", 0ms, 1ms, 100);
    EXPECT_EQ(fetch(server.url("/slow")).body, std::string(1000, 'x'));

    // A reply waiting a minute must not hold up stop().
    server.setDelay("/slow", 60s);
    std::thread client([&] { fetch(server.url("/slow"), "", 120000); });
    // The two earlier fetches are already counted, so a third count means the delayed request has
    // arrived and stop() is timed against a reply in progress.
    while (server.requestCount("/slow") < 3)
        std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    // The client's transfer ends once stop() drops it; its result is not checked.
    client.join();
    // After stop() nothing listens, so a new request cannot connect.
    EXPECT_EQ(fetch(server.url("/slow")).code, CURLE_COULDNT_CONNECT);
}

// Held replies wait, while their requests are counted, until released; other paths are answered.
TEST(HttpTestServer, HeldRepliesWaitForTheirRelease)
{
    HttpTestServer server;
    server.serveBody("/tiles/a", "a");
    server.serveBody("/tiles/b", "b");
    server.serveBody("/other", "o");
    // Holds every path starting with "/tiles/", query strings included, for at most 60 s.
    server.hold("/tiles/", 60s);
    EXPECT_TRUE(server.holding("/tiles/"));
    EXPECT_FALSE(server.holding("/other"));
    std::vector<Fetched> got(2);
    std::thread a([&] { got[0] = fetch(server.url("/tiles/a"), "", 60000); });
    std::thread b([&] { got[1] = fetch(server.url("/tiles/b?x=1"), "", 60000); });
    // Polls for up to about 10 s (2000 × 5 ms) until both held requests are counted.
    for (int i = 0; i < 2000 && server.requestCountUnder("/tiles/") < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.requestCountUnder("/tiles/"), 2) << "both held at once";
    // A path outside the hold is answered while both tiles still wait.
    EXPECT_EQ(fetch(server.url("/other")).body, "o");
    server.release("/tiles/");
    a.join();
    b.join();
    EXPECT_EQ(got[0].body, "a");
    EXPECT_EQ(got[1].body, "b");
    EXPECT_FALSE(server.holding("/tiles/"));

    // A hold ends by itself at its limit.
    server.hold("/tiles/", 50ms);
    // No release is sent; the 50 ms limit ends the hold well within fetch's default 5 s timeout,
    // after which the hold is gone.
    EXPECT_EQ(fetch(server.url("/tiles/a")).body, "a");
    EXPECT_FALSE(server.holding("/tiles/"));
}

}  // namespace
