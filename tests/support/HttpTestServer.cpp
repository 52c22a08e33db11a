#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skyvue::test {

namespace {

// When this many bytes arrive without the end of a request head, the connection is dropped without
// any reply.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Poll timeout; it bounds how long the accept and connection threads take to notice stop().
constexpr int kPollMs = 50;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The trailing \r is stripped too because getline leaves it, e.g. "  text/html\r" becomes
// "text/html".
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Any status not listed still gets a reason phrase, "Status", so the status line stays well
// formed.
const char* reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Sends everything unless the peer went away; never raises SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The bytes gzip-compressed, then some of the compressed stream changed: a decoder fails on
// them (a damaged block, or else the stream's CRC). Should zlib fail, a stream that is all damage.
std::string corruptGzip(const std::string& bytes)
{
    // The fallback starts with the gzip magic bytes but is not a valid stream.
    const std::string damaged = "\x1f\x8b" "damaged";
    z_stream z{};
    // windowBits 15 + 16 makes zlib write a gzip wrapper instead of a zlib one.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return damaged;
    // deflateBound leaves enough room for one deflate call with Z_FINISH to produce everything.
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END)
        return damaged;
    // Past the 10-byte header, before the 8-byte trailer.
    const std::size_t middle = 10 + (out.size() - 18) / 2;
    // Up to 16 bytes from the middle are flipped, e.g. with 100 bytes of output middle is 51 and
    // bytes 51 to 66 change, never the header or trailer.
    for (std::size_t i = middle; i < std::min(out.size() - 8, middle + 16); ++i)
        out[i] = char(out[i] ^ 0x5a);
    return out;
}

}  // namespace

HttpTestServer::HttpTestServer()
{
    // SOCK_CLOEXEC keeps the listening socket out of child processes such as the host.
    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listenFd < 0)
        throw std::runtime_error("HttpTestServer: socket() failed");
    const int yes = 1;
    ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(_listenFd, 64) != 0 ||
        ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(_listenFd);
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    }
    _port = ntohs(addr.sin_port);
    // The thread starts last, once _port and _listenFd are final.
    _acceptThread = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    stop();
}

std::string HttpTestServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void HttpTestServer::route(const std::string& path, Reply reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A later route for the same path replaces the whole earlier Reply, including any auth or
    // delay set on it.
    _routes[path] = std::move(reply);
}

void HttpTestServer::serveBody(const std::string& path, const std::string& body,
                               const std::string& contentType, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    route(path, std::move(reply));
}

void HttpTestServer::serveFile(const std::string& path, const std::string& filePath, const std::string& contentType)
{
    Reply reply;
    reply.filePath = filePath;
    // An empty type is taken from the file's extension.
    reply.contentType = contentType.empty() ? contentTypeFor(filePath) : contentType;
    route(path, std::move(reply));
}

void HttpTestServer::serveFolder(const std::string& prefix, const std::string& folder)
{
    std::string dir = folder;
    // The trailing slash lets replyForLocked join folder and rest directly.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    std::lock_guard<std::mutex> lock(_mutex);
    _folders.emplace_back(prefix, dir);
}

void HttpTestServer::failFirst(const std::string& prefix, Reply failure, int times)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // ownReply false: while it applies, the failure Reply replaces the route's reply entirely.
    _failFirst.push_back(FailFirst{prefix, std::move(failure), times, false});
}

void HttpTestServer::damageFirst(const std::string& prefix, Damage damage, int times)
{
    Reply spoiled;
    spoiled.damage = damage;
    std::lock_guard<std::mutex> lock(_mutex);
    // ownReply true: only the damage is laid over the route's normal reply.
    _failFirst.push_back(FailFirst{prefix, std::move(spoiled), times, true});
}

void HttpTestServer::routeBelow(const std::string& prefix, Reply reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // An existing prefix is updated in place; new prefixes are appended, and the first matching
    // prefix in order wins.
    for (auto& [p, r] : _prefixRoutes)
        if (p == prefix) {
            r = reply;
            return;
        }
    _prefixRoutes.emplace_back(prefix, reply);
}

void HttpTestServer::redirect(const std::string& path, const std::string& target, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = "moved";
    // A target starting with '/' becomes an absolute URL on this server.
    reply.headers.emplace_back("Location", !target.empty() && target[0] == '/' ? url(target) : target);
    route(path, std::move(reply));
}

void HttpTestServer::requireBasicAuth(const std::string& path, const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The reply this path would get now (route, prefix, folder or even the 404) is frozen as an
    // exact route with credentials, so a later route() on the path drops the auth.
    Reply reply = replyForLocked(path);
    reply.user = user;
    reply.password = password;
    _routes[path] = reply;
}

void HttpTestServer::setDelay(const std::string& path, std::chrono::milliseconds before,
                              std::chrono::milliseconds betweenChunks, std::size_t chunkSize)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Same freezing as requireBasicAuth, so delays and auth can be layered in either order.
    Reply reply = replyForLocked(path);
    reply.delayBefore = before;
    reply.delayBetweenChunks = betweenChunks;
    reply.chunkSize = chunkSize;
    _routes[path] = reply;
}

std::uint64_t HttpTestServer::floodBytesSent(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _floodSent.find(path);
    return it == _floodSent.end() ? 0 : it->second;
}

int HttpTestServer::requestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _counts.find(path);
    return it == _counts.end() ? 0 : it->second;
}

int HttpTestServer::requestCountUnder(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    int n = 0;
    for (const auto& [path, count] : _counts)
        if (path.compare(0, prefix.size(), prefix) == 0)
            n += count;
    return n;
}

void HttpTestServer::hold(const std::string& prefix, std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A hold lapses at its limit even if release() is never called.
    _holds[prefix] = std::chrono::steady_clock::now() + limit;
}

void HttpTestServer::release(const std::string& prefix)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _holds.erase(prefix);
    }
    // Wakes waitWhileHeld so held connections recheck their holds at once.
    _stopped.notify_all();
}

bool HttpTestServer::holding(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _holds.find(prefix);
    // An expired hold reads as not holding although its entry stays.
    return it != _holds.end() && std::chrono::steady_clock::now() < it->second;
}

void HttpTestServer::waitWhileHeld(const std::string& path)
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        // The latest end among the holds over this path that have not ended.
        auto until = std::chrono::steady_clock::time_point::min();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [prefix, end] : _holds)
            if (path.compare(0, prefix.size(), prefix) == 0 && end > now)
                until = std::max(until, end);
        if (until <= now)
            return;
        _stopped.wait_until(lock, until);
    }
}

std::map<std::string, int> HttpTestServer::requestCounts() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _counts;
}

int HttpTestServer::totalRequests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _total;
}

HttpTestServer::Request HttpTestServer::lastRequest(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _last.find(path);
    // A path never requested gives a default Request.
    return it == _last.end() ? Request{} : it->second;
}

void HttpTestServer::stop()
{
    std::map<int, std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A second call does nothing, so an explicit stop() followed by the destructor is fine.
        if (_stopping)
            return;
        _stopping = true;
        // Wakes threads blocked in send() to a peer that stopped reading.
        for (int fd : _openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes pauses and holds so they see _stopping and give up their delays.
    _stopped.notify_all();
    // The accept thread must be gone before the connection map is taken, or it could still add
    // threads to it.
    if (_acceptThread.joinable())
        _acceptThread.join();
    {
        // The accept thread is gone, so no connection thread is added any more.
        std::lock_guard<std::mutex> lock(_mutex);
        connections.swap(_connections);
    }
    // Joined outside the lock, because each connection thread takes _mutex as its last step.
    for (auto& [id, t] : connections)
        t.join();
    ::close(_listenFd);
    _listenFd = -1;
}

std::string HttpTestServer::contentTypeFor(const std::string& fileName)
{
    static const std::map<std::string, std::string> types = {
        {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"bmp", "image/bmp"},       {"gif", "image/gif"},         {"tga", "image/x-tga"},
        {"json", "application/json"}, {"txt", "text/plain"},      {"html", "text/html"},
        {"xml", "text/xml"},        {"earth", "text/xml"},        {"js", "application/javascript"},
    };
    const auto dot = fileName.find_last_of('.');
    const auto slash = fileName.find_last_of('/');
    // The dot must come after the last slash, so "a.b/c" is octet-stream; extensions are
    // lowercased, so "X.PNG" is image/png.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const auto it = types.find(lower(fileName.substr(dot + 1)));
        if (it != types.end())
            return it->second;
    }
    return "application/octet-stream";
}

std::string HttpTestServer::base64(const std::string& text)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Whole 3-byte groups first, then 1 or 2 leftover bytes padded, e.g. "ab" gives "YWI=".
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == text.size()) {
        const unsigned v = (unsigned char)text[i] << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        const unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

void HttpTestServer::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopping)
                return;
        }
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // These threads have already finished their last locked step; they are joined after
            // the lock is released.
            for (int id : _finished) {
                finished.push_back(std::move(_connections[id]));
                _connections.erase(id);
            }
            _finished.clear();
        }
        for (auto& t : finished)
            t.join();

        pollfd pfd{_listenFd, POLLIN, 0};
        // A timeout or error just loops, so _stopping is checked at least every kPollMs.
        if (::poll(&pfd, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(_mutex);
        // stop() began while this connection was being accepted, so it is closed unserved.
        if (_stopping) {
            ::close(fd);
            return;
        }
        // Recorded so stop() can shut it down if its thread is blocked in send().
        _openFds.push_back(fd);
        const int id = _nextConnection++;
        _connections.emplace(id, std::thread([this, fd, id] { serveConnection(fd, id); }));
    }
}

bool HttpTestServer::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // True after the whole duration, false as soon as stopping, even with a zero duration, because
    // the predicate is checked first.
    return !_stopped.wait_for(lock, duration, [this] { return _stopping; });
}

HttpTestServer::Reply HttpTestServer::replyFor(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return replyForLocked(path);
}

HttpTestServer::Reply HttpTestServer::replyForLocked(const std::string& path) const
{
    // Lookup order: exact route, then prefix routes in the order added, then folders in the order
    // added.
    const auto it = _routes.find(path);
    if (it != _routes.end())
        return it->second;
    for (const auto& [prefix, reply] : _prefixRoutes)
        if (path.compare(0, prefix.size(), prefix) == 0)
            return reply;
    for (const auto& [prefix, folder] : _folders) {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = path.substr(prefix.size());
        Reply reply;
        // Any "..", even in a name like "a..b", is refused with 403.
        if (rest.find("..") != std::string::npos) {
            reply.status = 403;
            reply.contentType = "text/plain";
            reply.body = "forbidden";
        } else {
            reply.filePath = folder + rest;
            reply.contentType = contentTypeFor(rest);
        }
        return reply;
    }
    Reply missing;
    missing.status = 404;
    missing.contentType = "text/plain";
    missing.body = "not found";
    return missing;
}

void HttpTestServer::serveConnection(int fd, int id)
{
    // Read the request head (and a body of Content-Length bytes), polling so stop() is seen.
    std::string data;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    bool complete = false;
    for (;;) {
        // Once the head end is found, wanted covers the head, the blank line and the body, e.g. a
        // head of 100 bytes and Content-Length 20 give 124.
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = lower(data.substr(0, headEnd));
                const auto cl = head.find("\r\ncontent-length:");
                // The match needs the preceding CRLF, so the request line never counts; 17 is the
                // length of "\r\ncontent-length:".
                wanted = headEnd + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 17)));
            }
        }
        if (headEnd != std::string::npos && data.size() >= wanted) {
            complete = true;
            break;
        }
        if (data.size() > kMaxHeaderBytes && headEnd == std::string::npos)
            break;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopping)
                break;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            break;
        // Timeouts and EINTR loop back to recheck stop and the buffered data.
        if (ready <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // The peer closed or failed before a full request, so no reply is sent.
        if (n <= 0)
            break;
        data.append(buffer, std::size_t(n));
    }

    if (complete) {
        Request request;
        std::istringstream head(data.substr(0, headEnd));
        std::string line;
        std::getline(head, line);
        std::istringstream requestLine(line);
        requestLine >> request.method >> request.target;
        // The query is cut off, so counts, routes and lastRequest are keyed by the bare path.
        request.path = request.target.substr(0, request.target.find('?'));
        while (std::getline(head, line)) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        request.body = data.substr(headEnd + 4);
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The count is per exact path and includes this request, so a fail-first with times 2
            // on "/img/" fails the first two requests of each tile separately. Only the first
            // matching fail-first is applied.
            const int seen = ++_counts[request.path];
            ++_total;
            _last[request.path] = request;
            reply = replyForLocked(request.path);
            for (const FailFirst& first : _failFirst)
                if (request.path.compare(0, first.prefix.size(), first.prefix) == 0) {
                    if (seen <= first.times && first.ownReply)
                        reply.damage = first.reply.damage;
                    else if (seen <= first.times)
                        reply = first.reply;
                    break;
                }
        }
        std::string body = reply.body;
        // A failed check sends a 401 that keeps only delayBefore from the route, with none of its
        // damage, fill or chunking.
        if (!reply.user.empty()) {
            const auto auth = request.headers.find("authorization");
            const std::string expected = "Basic " + base64(reply.user + ":" + reply.password);
            if (auth == request.headers.end() || auth->second != expected) {
                Reply challenge;
                challenge.status = 401;
                challenge.contentType = "text/plain";
                challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + reply.realm + "\"");
                challenge.delayBefore = reply.delayBefore;
                reply = challenge;
                body = "unauthorized";
            }
        }
        // Files are read at request time; a file missing then becomes a 404, and error statuses
        // skip the read.
        if (!reply.filePath.empty() && reply.status < 400 && !readFile(reply.filePath, body)) {
            reply.status = 404;
            reply.contentType = "text/plain";
            body = "not found";
        }

        if (reply.damage == Damage::CorruptGzip) {
            body = corruptGzip(body);
            reply.headers.emplace_back("Content-Encoding", "gzip");
        }
        // The length is taken before CutOff, so Content-Length promises the whole body while only
        // half of it is sent, e.g. 1000 promised and 500 sent.
        const std::uint64_t length = body.size() + reply.fillBytes;
        if (reply.damage == Damage::CutOff) {
            body.resize(body.size() / 2);
            reply.fillBytes = 0;
        }

        std::ostringstream out;
        out << "HTTP/1.1 " << reply.status << ' ' << reasonFor(reply.status) << "\r\n";
        if (!reply.contentType.empty())
            out << "Content-Type: " << reply.contentType << "\r\n";
        for (const auto& [name, value] : reply.headers)
            out << name << ": " << value << "\r\n";
        if (!reply.omitContentLength)
            out << "Content-Length: " << length << "\r\n";
        out << "Connection: close\r\n\r\n";
        const std::string headers = out.str();

        // Holds are waited out before delayBefore, so both delays add up.
        waitWhileHeld(request.path);
        // HEAD gets only the head, still with the full Content-Length.
        if (pause(reply.delayBefore) && sendAll(fd, headers.data(), headers.size()) && request.method != "HEAD") {
            // Without chunkSize the body goes in one piece; the minimum of 1 keeps the step above
            // zero for an empty body.
            const std::size_t piece = reply.chunkSize ? reply.chunkSize : std::max<std::size_t>(body.size(), 1);
            for (std::size_t at = 0; at < body.size(); at += piece) {
                // The first piece waits only when chunking was asked for.
                if (at > 0 || reply.chunkSize)
                    if (!pause(reply.delayBetweenChunks))
                        break;
                if (!sendAll(fd, body.data() + at, std::min(piece, body.size() - at)))
                    break;
            }
            // One filler buffer of at most 64 KiB is reused; _floodSent counts only the bytes
            // actually sent.
            const std::string fill(std::size_t(std::min<std::uint64_t>(reply.fillBytes, 1u << 16)), reply.fillByte);
            for (std::uint64_t left = reply.fillBytes; left > 0;) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(left, fill.size()));
                if (!sendAll(fd, fill.data(), n))
                    break;
                left -= n;
                std::lock_guard<std::mutex> lock(_mutex);
                _floodSent[request.path] += n;
            }
        }
        ::shutdown(fd, SHUT_WR);
    }

    // The descriptor leaves _openFds before it is closed, so stop() never shuts down a reused
    // number; the id lets the accept loop join this thread.
    std::lock_guard<std::mutex> lock(_mutex);
    _openFds.erase(std::remove(_openFds.begin(), _openFds.end(), fd), _openFds.end());
    ::close(fd);
    _finished.push_back(id);
}

}  // namespace skyvue::test
