#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace skyvue::test {

// A small HTTP/1.1 server for tests, listening on 127.0.0.1 on an ephemeral port.
//
// It starts in its constructor and stops in its destructor (or with stop()); one thread
// accepts connections and each connection is answered on a thread of its own, so a slow
// reply never holds up other requests. Every reply closes its connection.
//
//     skyvue::test::HttpTestServer server;
//     server.serveBody("/config/model.json", R"({"wall-1": 1})", "application/json");
//     server.serveBody("/broken", "oops", "text/plain", 500);
//     server.serveFile("/img.png", dir + "img.png");            // Content-Type from the extension
//     server.serveFolder("/data/", dir);                         // "/data/a/b.png" -> dir + "a/b.png"
//     server.routeBelow("/dead/", reply);                        // every "/dead/..." gets reply
//     server.failFirst("/tiles/", busy);                         // each "/tiles/..." path: busy once, then its own
//     server.damageFirst("/tiles/", HttpTestServer::Damage::CutOff);  // ...or its own body cut off once
//     server.redirect("/old", "/config/model.json");             // 302 to server.url("/config/model.json")
//     server.requireBasicAuth("/config/model.json", "user", "secret");
//     server.setDelay("/config/model.json", std::chrono::seconds(5));
//     server.hold("/tiles/", std::chrono::seconds(20));          // replies under /tiles/ wait for...
//     server.release("/tiles/");                                  // ...this, or the 20 s to pass
//     std::string u = server.url("/config/model.json");           // "http://127.0.0.1:PORT/config/model.json"
//     server.requestCount("/config/model.json");                  // counted also when refused (401)
//
// Routes are matched on the path without its query; a path without a route gets 404 with a
// short text body. Routes may be changed while the server runs.
class HttpTestServer {
public:
    // How a reply's body may be spoiled on its way, as broken networks and servers do:
    // CutOff: the Content-Length states the whole body, the first half is sent and the
    // connection closes; CorruptGzip: the body is sent gzip-compressed ("Content-Encoding: gzip")
    // with bytes in the middle of the compressed stream changed.
    enum class Damage { Intact, CutOff, CorruptGzip };

    struct Reply {
        int status = 200;
        std::string contentType;   // no Content-Type header when empty
        std::string body;
        std::string filePath;      // when set, the body is this file's bytes at request time (404 if missing)
        std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Location
        // Basic authentication: when user is set, a request without the matching
        // "Authorization: Basic ..." header gets 401 with WWW-Authenticate for realm.
        std::string user;
        std::string password;
        std::string realm = "skyvue-test";
        // Slow replies: wait before sending anything, then send the body in pieces of
        // chunkSize bytes with a pause before each piece (0 = body in one piece).
        std::chrono::milliseconds delayBefore{0};
        std::chrono::milliseconds delayBetweenChunks{0};
        std::size_t chunkSize = 0;
        // A flood: this many bytes of fillByte after the body, sent in pieces without ever being
        // held in memory (counted in Content-Length unless that is left out).
        std::uint64_t fillBytes = 0;
        char fillByte = 0;
        // No Content-Length: the body ends when the connection closes.
        bool omitContentLength = false;
        // A body spoiled on its way (see Damage).
        Damage damage = Damage::Intact;
    };

    // What the server saw of one request; header names are lower case.
    struct Request {
        std::string method;
        std::string target;  // path with query, as sent
        std::string path;    // without query
        std::map<std::string, std::string> headers;
        std::string body;
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    unsigned short port() const { return _port; }
    // "http://127.0.0.1:PORT" followed by the path (which should start with '/').
    std::string url(const std::string& path) const;

    void route(const std::string& path, Reply reply);
    void serveBody(const std::string& path, const std::string& body,
                   const std::string& contentType = "text/plain", int status = 200);
    void serveFile(const std::string& path, const std::string& filePath, const std::string& contentType = "");
    // Every path below prefix maps to the same relative path under folder; ".." is refused (403).
    void serveFolder(const std::string& prefix, const std::string& folder);
    // Every path below prefix without a route of its own gets this reply (before folders; the
    // first prefix routed wins).
    void routeBelow(const std::string& prefix, Reply reply);
    // The first `times` requests of every path below prefix get failure, the later ones the
    // path's own reply (a server that fails once, then recovers).
    void failFirst(const std::string& prefix, Reply failure, int times = 1);
    // The same with the path's own reply, its body spoiled.
    void damageFirst(const std::string& prefix, Damage damage, int times = 1);
    // A redirect to target: a path starting with '/' becomes url(target), anything else is sent as is.
    void redirect(const std::string& path, const std::string& target, int status = 302);
    // These two change the reply the path gets now (its route, its folder file or the 404)
    // and keep the result as the path's route.
    void requireBasicAuth(const std::string& path, const std::string& user, const std::string& password);
    void setDelay(const std::string& path, std::chrono::milliseconds before,
                  std::chrono::milliseconds betweenChunks = std::chrono::milliseconds(0), std::size_t chunkSize = 0);

    // Holds the replies to every path starting with prefix (requests are still received and
    // counted) until release(prefix) or until limit has passed, whichever comes first.
    void hold(const std::string& prefix, std::chrono::milliseconds limit);
    void release(const std::string& prefix);
    // Whether replies under prefix are held now (not released, limit not passed).
    bool holding(const std::string& prefix) const;

    // Requests received for a path (query ignored), whatever the reply was.
    int requestCount(const std::string& path) const;
    // Requests received for every path starting with prefix.
    int requestCountUnder(const std::string& prefix) const;
    int totalRequests() const;
    // Requests received so far by path (query ignored): the server's own log.
    std::map<std::string, int> requestCounts() const;
    // The most recent request for the path; an empty Request when there was none.
    Request lastRequest(const std::string& path) const;
    // Bytes of floods (Reply::fillBytes) sent so far for the path: where a client ended its read.
    std::uint64_t floodBytesSent(const std::string& path) const;

    // Stops accepting, interrupts slow replies, joins every thread. Further connections are refused.
    void stop();

    // Guesses a Content-Type from a file name's extension ("application/octet-stream" if unknown).
    static std::string contentTypeFor(const std::string& fileName);
    static std::string base64(const std::string& text);

private:
    void acceptLoop();
    void serveConnection(int fd, int id);
    Reply replyFor(const std::string& path) const;
    Reply replyForLocked(const std::string& path) const;
    bool pause(std::chrono::milliseconds duration);  // false when stopped meanwhile
    void waitWhileHeld(const std::string& path);

    int _listenFd = -1;
    unsigned short _port = 0;
    std::thread _acceptThread;

    mutable std::mutex _mutex;
    std::condition_variable _stopped;
    bool _stopping = false;
    std::map<std::string, Reply> _routes;
    std::vector<std::pair<std::string, Reply>> _prefixRoutes;
    struct FailFirst {
        std::string prefix;
        Reply reply;  // with ownReply, only its damage counts
        int times;
        bool ownReply;
    };
    std::vector<FailFirst> _failFirst;
    std::vector<std::pair<std::string, std::string>> _folders;  // prefix, folder
    std::map<std::string, int> _counts;
    std::map<std::string, std::chrono::steady_clock::time_point> _holds;  // prefix, until
    std::map<std::string, Request> _last;
    std::map<std::string, std::uint64_t> _floodSent;
    int _total = 0;
    // Connection threads by id; finished ones are joined by the accept thread as it goes.
    std::map<int, std::thread> _connections;
    std::vector<int> _finished;
    int _nextConnection = 0;
    std::vector<int> _openFds;
};

}  // namespace skyvue::test
