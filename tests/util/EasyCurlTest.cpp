/*
 * Drives EasyCurl and the ServerTimeOutGuard network reader against local HttpTestServer instances
 * and checks what each read reports: statuses, redirects, protocols, credentials, time-outs, size
 * limits, cache files, gzip bodies, cancellation and failing body targets. The transfer helpers
 * run one read into a string stream and gather its status, message, body and MIME type into a
 * Transfer, so most tests compare such results against rows of expected values. Tests that change
 * library settings or the registry's authentication map rely on the fixture, which saves the
 * settings first and restores both in TearDown. NetworkCallScope groups reads into one call,
 * within which a server that gave no answer is not asked again.
 */
#include "util/EasyCurl.h"
#include "util/NetworkCallScope.h"
#include "util/NetworkReadOptions.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include "support/HttpTestServer.h"
#include "support/TestEnv.h"
#include "support/TileBytes.h"
#include "support/TestTime.h"

#include <OpenThreads/Thread>
#include <gtest/gtest.h>
#include <osg/Image>
#include <osg/Notify>
#include <osg/PagedLOD>
#include <osgDB/AuthenticationMap>
#include <osgDB/Registry>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sstream>
#include <thread>

namespace {

using GeovelaUtil::EasyCurl;
using skyvue::test::HttpTestServer;
using ReadStatus = osgDB::ReaderWriter::ReadResult::ReadStatus;
using RR = osgDB::ReaderWriter::ReadResult;
using namespace std::chrono_literals;

// What one read produced: the ReadResult's status and message, the bytes written to the stream,
// and the MIME type the handle reports for that stream object.
struct Transfer {
    ReadStatus status;
    std::string message, body, mimeType;
};

// Runs one read on the given handle with the body going into a string stream, then asks the handle
// for the MIME type it recorded for this stream object; the proxy defaults to empty, which every
// non-proxy read here passes.
Transfer transfer(EasyCurl& curl, const std::string& url, const osgDB::Options* options = nullptr,
                  const std::string& proxy = "")
{
    std::stringstream out;
    // An empty third argument names no cache file, as the cache test's "stream only" case shows,
    // so the body goes only to out.
    EasyCurl::StreamObject sp(&out, nullptr, "");
    RR result = curl.read(proxy, url, sp, options);
    return {result.status(), result.message(), out.str(), curl.getResultMimeType(sp)};
}

// Same, on a fresh handle each time, so the read starts from the library's current settings and
// carries nothing over from earlier transfers.
Transfer transfer(const std::string& url, const osgDB::Options* options = nullptr, const std::string& proxy = "")
{
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    return transfer(*curl, url, options, proxy);
}

std::string readBytes(const std::string& path)
{
    // Binary mode, so zero bytes and every other byte value come back exactly as they were
    // written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The registry's network reader as the engine installs it: the guard in place of OSG's reader.
osg::ref_ptr<GeovelaUtil::ServerTimeOutGuard> networkReader()
{
    // The reader registered for the "curl" extension; without one the helper gives null and the
    // tests that need it stop at their ASSERT.
    osg::ref_ptr<osgDB::ReaderWriter> reader = osgDB::Registry::instance()->getReaderWriterForExtension("curl");
    if (!reader.valid())
        return nullptr;
    // An installed guard is returned as it is; otherwise a new guard wraps whatever reader the
    // registry has, so the tests see the same wrapping either way.
    if (auto* installed = dynamic_cast<GeovelaUtil::ServerTimeOutGuard*>(reader.get()))
        return installed;
    return new GeovelaUtil::ServerTimeOutGuard(reader.get());
}

// Settings changed by a test go back afterwards.
class EasyCurlTest : public ::testing::Test {
protected:
    // Restores the settings saved at construction and removes any registry authentication map, so
    // a test that changes either leaves the next test unaffected.
    void TearDown() override
    {
        GeovelaUtil::setUtilSettings(_saved);
        osgDB::Registry::instance()->setAuthenticationMap(nullptr);
    }
    // Taken by a member initializer when the fixture is built, before the test body can change
    // anything.
    GeovelaUtil::UtilSettings _saved = GeovelaUtil::getUtilSettings();
    // A new server for each test, so routes and request counts from one test never reach another.
    HttpTestServer server;
};

TEST_F(EasyCurlTest, StatusesContentTypesRedirectsAndProtocols)
{
    server.serveBody("/doc.json", "{\"a\":1}", "application/json");
    server.serveBody("/plain", "hello", "text/plain; charset=utf-8");
    server.serveBody("/untyped", "raw", "");
    // Error statuses still deliver their body, but the reported MIME type is empty, as the
    // expected rows below show.
    server.serveBody("/missing", "<html>not here</html>", "text/html", 404);
    server.serveBody("/broken", "<html>failed</html>", "text/html", 500);
    server.serveBody("/busy", "busy", "text/plain", 503);
    server.redirect("/old", "/doc.json");
    // A redirect from http to a file URL, to check that the protocol limit still holds after a
    // redirect has been followed.
    server.redirect("/to-file", "file:///etc/hostname");

    struct Case {
        std::string url;
        ReadStatus status;
        std::string message, body, mimeType;
    } cases[] = {
        {server.url("/doc.json"), RR::FILE_LOADED, "", "{\"a\":1}", "application/json"},
        {server.url("/plain"), RR::FILE_LOADED, "", "hello", "text/plain; charset=utf-8"},
        {server.url("/untyped"), RR::FILE_LOADED, "", "raw", ""},
        {server.url("/old"), RR::FILE_LOADED, "", "{\"a\":1}", "application/json"},
        {server.url("/missing"), RR::FILE_NOT_FOUND, "error code = 404", "<html>not here</html>", ""},
        {server.url("/broken"), RR::ERROR_IN_READING_FILE, "error code = 500", "<html>failed</html>", ""},
        {server.url("/busy"), RR::ERROR_IN_READING_FILE, "error code = 503", "busy", ""},
        // Only http and https, also behind a redirect.
        {server.url("/to-file"), RR::FILE_NOT_HANDLED, "", "", ""},
        {"file:///etc/hostname", RR::FILE_NOT_HANDLED, "", "", ""},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/doc.json", RR::FILE_NOT_HANDLED, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each case runs on a fresh handle through the one-argument helper.
        const Transfer got = transfer(c.url);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.mimeType, c.mimeType);
    }
    // Two requests: one direct and one at the end of the /old redirect. The ftp case aims at the
    // same port and path but adds no request.
    EXPECT_EQ(server.requestCount("/doc.json"), 2);
}

TEST_F(EasyCurlTest, RedirectsAreBoundedBySettings)
{
    // A route that redirects to itself, so only the redirect limit can end the read.
    server.redirect("/loop", "/loop");
    GeovelaUtil::UtilSettings settings = _saved;
    settings.httpMaxRedirects = 2;
    GeovelaUtil::setUtilSettings(settings);

    // With a limit of 2, the first request and the two followed redirects reach the server, giving
    // 3 requests; the read then fails as not handled rather than as not found.
    EXPECT_EQ(transfer(server.url("/loop")).status, RR::FILE_NOT_HANDLED);
    EXPECT_EQ(server.requestCount("/loop"), 3);
}

TEST_F(EasyCurlTest, StatusThroughProxyIsTheServersStatus)
{
    // The test server is the proxy: it sees absolute URLs as request targets.
    const std::string target = "http://127.0.0.1:9/doc.json";
    // The route is keyed by the absolute URL, because a proxy receives that URL as its request
    // target.
    server.serveBody(target, "{}", "application/json");
    // The server's base URL, used as the proxy address for both reads.
    const std::string proxy = server.url("");
    EXPECT_EQ(transfer(target, nullptr, proxy).status, RR::FILE_LOADED);
    // A target without a route: the 404 the proxy gives back is reported just as the server's own
    // 404 would be.
    const Transfer missing = transfer("http://127.0.0.1:9/none.json", nullptr, proxy);
    EXPECT_EQ(missing.status, RR::FILE_NOT_FOUND);
    EXPECT_EQ(missing.message, "error code = 404");
    // Only the first read reached the served route.
    EXPECT_EQ(server.requestCount(target), 1);
}

TEST_F(EasyCurlTest, BasicCredentialsFromOptionsOrRegistryAndClearedAfterwards)
{
    server.serveBody("/private", "secret", "text/plain");
    // The password contains a space, so the details must go through Basic encoding as they are.
    server.requireBasicAuth("/private", "ann", "pa ss");
    server.serveBody("/public", "open", "text/plain");
    const std::string privateUrl = server.url("/private");

    // Two maps keyed by the same URL: one with the right password, one with a wrong one.
    osg::ref_ptr<osgDB::AuthenticationMap> good = new osgDB::AuthenticationMap;
    good->addAuthenticationDetails(privateUrl, new osgDB::AuthenticationDetails("ann", "pa ss"));
    osg::ref_ptr<osgDB::AuthenticationMap> wrong = new osgDB::AuthenticationMap;
    wrong->addAuthenticationDetails(privateUrl, new osgDB::AuthenticationDetails("ann", "nope"));
    osg::ref_ptr<osgDB::Options> withGood = new osgDB::Options;
    withGood->setAuthenticationMap(good.get());
    // Options without a map of their own, to show that the registry's map is used then.
    osg::ref_ptr<osgDB::Options> withoutMap = new osgDB::Options;

    // A refused request, whose body is "unauthorized", comes back as FILE_NOT_FOUND, as a 404
    // does.
    struct Case {
        const char* what;
        osgDB::AuthenticationMap* registryMap;
        const osgDB::Options* options;
        ReadStatus status;
        std::string body;
    } cases[] = {
        {"no credentials anywhere", nullptr, nullptr, RR::FILE_NOT_FOUND, "unauthorized"},
        {"options' map", nullptr, withGood.get(), RR::FILE_LOADED, "secret"},
        {"options' map before the registry's", wrong.get(), withGood.get(), RR::FILE_LOADED, "secret"},
        {"registry's map without options", good.get(), nullptr, RR::FILE_LOADED, "secret"},
        {"registry's map when options have none", good.get(), withoutMap.get(), RR::FILE_LOADED, "secret"},
        {"wrong password", wrong.get(), nullptr, RR::FILE_NOT_FOUND, "unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each case; TearDown clears it once the test ends.
        osgDB::Registry::instance()->setAuthenticationMap(c.registryMap);
        const Transfer got = transfer(privateUrl, c.options);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
    }
    // The last case used the registry's wrong details, and the header carries them as "Basic "
    // plus the Base64 of user and password joined by a colon.
    EXPECT_EQ(server.lastRequest("/private").headers["authorization"],
              "Basic " + HttpTestServer::base64("ann:nope"));

    // One handle: a transfer without details after one with them sends no credentials.
    osgDB::Registry::instance()->setAuthenticationMap(nullptr);
    // One handle for three reads, to show that details given to an earlier read are not reused by
    // later ones.
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    EXPECT_EQ(transfer(*curl, privateUrl, withGood.get()).status, RR::FILE_LOADED);
    EXPECT_EQ(transfer(*curl, server.url("/public")).body, "open");
    // The read given no details sends no authorization header at all.
    EXPECT_EQ(server.lastRequest("/public").headers.count("authorization"), 0u);
    // Without options or a registry map, the private path is refused again on the same handle.
    EXPECT_EQ(transfer(*curl, privateUrl).status, RR::FILE_NOT_FOUND);
}

TEST_F(EasyCurlTest, SlowReplyIsCutByTheTimeout)
{
    // 2000 bytes, sent slowly enough that the read is still running when a one-second time-out
    // ends it.
    const std::string body(2000, 'x');
    server.serveBody("/slow", body, "text/plain");
    server.setDelay("/slow", 0ms, 250ms, 100);  // five seconds in all

    // Set on the handle...
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    // One second on the handle itself; the read ends as not handled, with only part of the body
    // written.
    curl->setTimeout(1);
    Transfer got = transfer(*curl, server.url("/slow"));
    EXPECT_EQ(got.status, RR::FILE_NOT_HANDLED);
    EXPECT_LT(got.body.size(), body.size());

    // ...or taken from the library's settings by a new handle.
    GeovelaUtil::UtilSettings settings = _saved;
    // The same time-out through the library's settings; transfer() builds a new handle, which
    // picks it up.
    settings.httpTimeout = 1;
    GeovelaUtil::setUtilSettings(settings);
    got = transfer(server.url("/slow"));
    EXPECT_EQ(got.status, RR::FILE_NOT_HANDLED);
    EXPECT_LT(got.body.size(), body.size());

    // The same reply, fast enough, arrives whole.
    server.setDelay("/slow", 0ms, 1ms, 100);
    // Same reply, now fast. The one-second setting is still in force and is long enough.
    EXPECT_EQ(transfer(server.url("/slow")).body, body);
}

// Within one call a server that timed out is asked no second time, whatever its path; other
// servers, and the next call, ask as usual.
TEST_F(EasyCurlTest, ServerThatTimedOutIsNotAskedAgainInTheSameCall)
{
    HttpTestServer::Reply never;
    // Held back for ten minutes, so only the time-out ends these reads.
    never.delayBefore = std::chrono::minutes(10);
    server.route("/a", never);
    server.route("/b", never);
    HttpTestServer other;
    other.serveBody("/ok", "fine");
    GeovelaUtil::UtilSettings settings = _saved;
    settings.httpTimeout = 1;
    GeovelaUtil::setUtilSettings(settings);

    {
        // Marks one call; a server that times out inside it is remembered until the scope ends.
        const GeovelaUtil::NetworkCallScope call;
        // Times out after about a second and marks this server.
        EXPECT_EQ(transfer(server.url("/a")).status, RR::FILE_NOT_HANDLED);
        {
            const GeovelaUtil::NetworkCallScope inner;  // part of the same call
            // Fails without sending anything, as the zero count for /b below shows.
            EXPECT_EQ(transfer(server.url("/b")).status, RR::FILE_NOT_HANDLED);
        }
        // Refused again without a second request to the server.
        EXPECT_EQ(transfer(server.url("/a")).status, RR::FILE_NOT_HANDLED);
        // A server on another port is unaffected and answers.
        EXPECT_EQ(transfer(other.url("/ok")).body, "fine");
    }
    EXPECT_EQ(server.requestCount("/a"), 1);
    EXPECT_EQ(server.requestCount("/b"), 0);

    // The next call asks again.
    {
        // A new outer scope starts with no marked servers, so /b is really sent this time and
        // times out.
        const GeovelaUtil::NetworkCallScope call;
        EXPECT_EQ(transfer(server.url("/b")).status, RR::FILE_NOT_HANDLED);
    }
    EXPECT_EQ(server.requestCount("/b"), 1);
    // serverOfUrl lower-cases scheme and host, keeps the port and drops path and query; a path
    // without scheme and host gives an empty string.
    EXPECT_EQ(GeovelaUtil::serverOfUrl("HTTP://Example.org:81/x?y"), "http://example.org:81");
    EXPECT_EQ(GeovelaUtil::serverOfUrl("/local/file.osgb"), "");
}

// The registry's network reader: within one call a server that answered, however late (a
// gateway's 504 past the connection's time-out), is asked again; one that never answered is not.
TEST_F(EasyCurlTest, OnlyAServerThatGaveNoAnswerCountsAsTimedOut)
{
    osg::ref_ptr<GeovelaUtil::ServerTimeOutGuard> guard = networkReader();
    ASSERT_TRUE(guard.valid());
    // Option strings of OSG's curl plug-in: one second to connect and two for the whole transfer.
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("OSG_CURL_CONNECTTIMEOUT=1 OSG_CURL_TIMEOUT=2");

    HttpTestServer::Reply gateway;
    gateway.status = 504;
    gateway.body = "upstream timed out";
    // The 504 arrives after 1.3 s. That is past the one-second connect limit but inside the
    // two-second transfer limit, so it counts as an answer.
    gateway.delayBefore = 1300ms;
    server.route("/gateway.png", gateway);
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.route("/silent.png", silent);

    struct Case {
        const char* what;
        const char* path;
        int requests;  // of two reads in one call
    };
    // Two requests for the late 504, since an answer leaves the server unmarked; one for silence,
    // whose second read is never sent.
    const Case cases[] = {{"a late 504", "/gateway.png", 2}, {"no answer", "/silent.png", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = server.url(c.path);
        {
            const GeovelaUtil::NetworkCallScope call;
            // Both reads fail in either case, so only the request count tells the cases apart.
            for (int read = 0; read < 2; ++read)
                EXPECT_FALSE(guard->readImage(url, options.get()).success());
        }
        EXPECT_EQ(server.requestCount(c.path), c.requests);
    }
}

// The registry's network reader fetches a file by URL itself and hands the bytes to the reader
// of the file's extension, else of the response's Content-Type, with the URL's folder first in
// the reader's database path list, so a paged model read by URL pages its cells from there.
TEST_F(EasyCurlTest, NetworkReaderHandsTheBytesToTheReaderOfTheFile)
{
    osg::ref_ptr<GeovelaUtil::ServerTimeOutGuard> reader = networkReader();
    ASSERT_TRUE(reader.valid());
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // A 4×2 RGB image filled with one value and encoded as PNG; each image read checks these sizes
    // afterwards.
    image->allocateImage(4, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 90, image->getTotalSizeInBytes());
    const std::string png = skyvue::test::imageBytes(*image, "png");
    server.serveBody("/img/tile.png", png, "image/png");
    // No extension in the path, so only the Content-Type, which carries a parameter after the
    // type, can choose the reader.
    server.serveBody("/img/tile", png, "image/png; charset=binary");
    server.serveBody("/private/tile.png", png, "image/png");
    server.requireBasicAuth("/private/tile.png", "ann", "secret");
    server.redirect("/img/old.png", "/img/tile.png");
    server.serveBody("http://127.0.0.1:9/far.png", png, "image/png");  // asked of the server as a proxy
    osg::ref_ptr<osg::Group> cell = new osg::Group;
    cell->setName("cell");
    // Empty Content-Type, so the .osgb extension alone must choose the reader.
    server.serveBody("/models/cell.osgb", skyvue::test::objectBytes(*cell, "osgb"), "");
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setName("paged");
    // A relative child name, so loading the child needs a database path taken from where the paged
    // model was read.
    paged->setFileName(0, "cell.osgb");
    paged->setRange(0, 0.f, 1e30f);
    server.serveBody("/models/paged.osgb", skyvue::test::objectBytes(*paged, "osgb"), "");

    osg::ref_ptr<osgDB::AuthenticationMap> credentials = new osgDB::AuthenticationMap;
    credentials->addAuthenticationDetails(server.url("/private/tile.png"), new osgDB::AuthenticationDetails("ann", "secret"));
    // OSG curl options naming the test server as the proxy; the case's URL then reaches it in
    // absolute form.
    const std::string proxy = "OSG_CURL_PROXY=127.0.0.1 OSG_CURL_PROXYPORT=" + std::to_string(server.port());
    struct Case {
        const char* what;
        std::string file;
        std::string optionString;
        std::string databasePath;       // first in the options' database path list
        osgDB::AuthenticationMap* auth;  // the options' authentication map
        bool node;                      // read as a node (else as an image)
        ReadStatus status;
        std::string message;
    };
    // The ".curl" case still reads as a PNG; the local path without a scheme is left unhandled.
    const Case cases[] = {
        {"an image by its extension", server.url("/img/tile.png"), "", "", nullptr, false, RR::FILE_LOADED, ""},
        {"an image by its Content-Type", server.url("/img/tile"), "", "", nullptr, false, RR::FILE_LOADED, ""},
        {"OSG's pseudo extension", server.url("/img/tile.png") + ".curl", "", "", nullptr, false, RR::FILE_LOADED, ""},
        {"after a redirect", server.url("/img/old.png"), "", "", nullptr, false, RR::FILE_LOADED, ""},
        {"with credentials", server.url("/private/tile.png"), "", "", credentials.get(), false, RR::FILE_LOADED, ""},
        {"through a proxy", "http://127.0.0.1:9/far.png", proxy, "", nullptr, false, RR::FILE_LOADED, ""},
        {"a name below a server folder", "cell.osgb", "", server.url("/models"), nullptr, true, RR::FILE_LOADED, ""},
        {"a paged model", server.url("/models/paged.osgb"), "", "", nullptr, true, RR::FILE_LOADED, ""},
        {"a missing file", server.url("/img/none.png"), "", "", nullptr, false, RR::FILE_NOT_FOUND,
         "error code = 404"},
        {"a local file", "no/such/tile.png", "", "", nullptr, false, RR::FILE_NOT_HANDLED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh options for each case, built from that case's option string.
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options(c.optionString);
        // Puts the server folder in the search list, so the bare name "cell.osgb" resolves below
        // it.
        if (!c.databasePath.empty())
            options->getDatabasePathList().push_back(c.databasePath);
        options->setAuthenticationMap(c.auth);
        RR result = c.node ? reader->readNode(c.file, options.get()) : reader->readImage(c.file, options.get());
        EXPECT_EQ(result.status(), c.status) << result.message();
        EXPECT_EQ(result.message(), c.message);
        // Failed reads are checked by status and message only.
        if (c.status != RR::FILE_LOADED)
            continue;
        if (!c.node) {
            ASSERT_TRUE(result.validImage());
            EXPECT_EQ(result.getImage()->s(), 4);
            EXPECT_EQ(result.getImage()->t(), 2);
        } else if (auto* read = dynamic_cast<const osg::PagedLOD*>(result.getNode())) {
            EXPECT_EQ(read->getDatabasePath(), server.url("/models/"));
        } else {
            ASSERT_TRUE(result.validNode());
            EXPECT_EQ(result.getNode()->getName(), "cell");
        }
    }
    // Exactly one request for the far URL, made by the proxy case through the test server.
    EXPECT_EQ(server.requestCount("http://127.0.0.1:9/far.png"), 1);
}

TEST_F(EasyCurlTest, CacheFileGetsTheBodyBytes)
{
    const std::string dir = skyvue::test::makeTempDir("easycurl-cache");
    std::string body;
    for (int i = 0; i < 70000; ++i)  // several writes from libcurl, with zero bytes
        body += char(i % 256);
    server.serveBody("/tile.bin", body, "application/octet-stream");

    struct Case {
        const char* what;
        bool withStream;
        std::string cacheFile;
        bool cacheWritten;
    } cases[] = {
        {"stream and cache", true, dir + "a.bin", true},
        {"cache only", false, dir + "b.bin", true},
        {"cache folder missing", true, dir + "no/such/c.bin", false},
        {"stream only", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::stringstream out;
        {
            // A null output pointer in the cache-only case, leaving the cache file as the only
            // target.
            EasyCurl::StreamObject sp(c.withStream ? &out : nullptr, nullptr, c.cacheFile);
            osg::ref_ptr<EasyCurl> curl = new EasyCurl;
            // The read succeeds even where the cache folder does not exist.
            EXPECT_EQ(curl->read("", server.url("/tile.bin"), sp, nullptr).status(), RR::FILE_LOADED);
        }  // the cache file is complete once the stream object is gone
        // Nothing reaches out when the stream object was given no pointer to it.
        EXPECT_EQ(out.str(), c.withStream ? body : "");
        // The file's contents are not checked for the missing folder or the stream-only case.
        if (c.cacheWritten) {
            EXPECT_EQ(readBytes(c.cacheFile), body);
        }
    }
}

// A gzip stream of text, as a server sends a body with "Content-Encoding: gzip".
std::string gzipped(const std::string& text)
{
    z_stream z{};
    // windowBits of 15 + 16 asks zlib for a gzip header and trailer instead of a zlib one.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the largest output this input can give, so a single Z_FINISH call completes
    // the stream.
    std::string out(deflateBound(&z, uLong(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trimmed to the bytes actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A body never grows past the handle's limit, whether the server declares its length or not,
// and a compressed body counts as it is decoded.
TEST_F(EasyCurlTest, BodiesPastTheirLimitEndTheTransfer)
{
    const std::uint64_t limit = 1 << 20;
    HttpTestServer::Reply declared;
    declared.body = "head";
    // fillBytes set to 64 MiB, sixty-four times the one-MiB limit.
    declared.fillBytes = 64u << 20;
    server.route("/declared", declared);
    HttpTestServer::Reply undeclared = declared;
    // The same reply without a Content-Length header, so only the bytes as they arrive can show it
    // is too large.
    undeclared.omitContentLength = true;
    server.route("/undeclared", undeclared);
    HttpTestServer::Reply bomb;  // a few kilobytes that decode to 64 MiB
    // 64 MiB of zero bytes compress to a small body; only decoding shows its size.
    bomb.body = gzipped(std::string(64u << 20, '\0'));
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    server.route("/bomb", bomb);
    // Exactly the limit, 1048576 bytes, which is accepted, so a body may equal the limit.
    server.serveBody("/fits", std::string(limit, 'x'));

    struct Case {
        const char* path;
        bool tooLarge;
    } cases[] = {{"/declared", true}, {"/undeclared", true}, {"/bomb", true}, {"/fits", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        osg::ref_ptr<EasyCurl> curl = new EasyCurl;
        curl->setMaxBodyBytes(limit);
        std::string body;
        EasyCurl::StreamObject sp(&body);
        const RR result = curl->read("", server.url(c.path), sp, nullptr);
        // tooLarge in the handle's report shows that the limit, and not some other failure, ended
        // the read.
        EXPECT_EQ(curl->lastTransfer().tooLarge, c.tooLarge);
        EXPECT_EQ(result.status(), c.tooLarge ? RR::FILE_NOT_HANDLED : RR::FILE_LOADED);
        // Even a refused body never holds more than the limit.
        EXPECT_LE(body.size(), limit);
        // One allocation of at most the limit, never the length a server claims.
        EXPECT_LE(body.capacity(), 2 * limit);
        if (c.tooLarge) {
            // The message names the limit in bytes, here "body over 1048576 bytes".
            EXPECT_EQ(result.message(), "body over " + std::to_string(limit) + " bytes");
        }
    }
}

// The osg notify lines that mention a text, from its construction to its end.
class NoticeCapture {
public:
    // Sets the level to NOTICE and sends every message to a handler that keeps only the lines
    // containing the text.
    explicit NoticeCapture(std::string part) : _log(new Lines(std::move(part)))
    {
        osg::setNotifyLevel(osg::NOTICE);
        osg::setNotifyHandler(_log.get());
    }
    // Puts back the handler and level that were in place before construction.
    ~NoticeCapture()
    {
        osg::setNotifyHandler(_previous.get());
        osg::setNotifyLevel(_level);
    }
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;
    std::vector<std::string> lines() const { return _log->lines(); }

private:
    class Lines : public osg::NotifyHandler {
    public:
        explicit Lines(std::string part) : _part(std::move(part)) {}
        // The lock keeps lines() consistent with notifications that arrive from any thread; the
        // severity is ignored.
        void notify(osg::NotifySeverity, const char* message) override
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (std::string(message).find(_part) != std::string::npos)
                _lines.push_back(message);
        }
        std::vector<std::string> lines()
        {
            std::lock_guard<std::mutex> lock(_mutex);
            return _lines;
        }

    private:
        std::string _part;
        std::mutex _mutex;
        std::vector<std::string> _lines;
    };
    osg::ref_ptr<Lines> _log;
    // Read by member initializers, which run before the constructor body installs the new handler
    // and level.
    osg::ref_ptr<osg::NotifyHandler> _previous = osg::getNotifyHandler();
    osg::NotifySeverity _level = osg::getNotifyLevel();
};

// Sockets this process has open.
int openSockets()
{
    int sockets = 0;
    // Reads /proc/self/fd, so it works on Linux only.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        // Counts links whose target starts with the 7 characters "socket:"; an entry that cannot
        // be read is skipped through its error code.
        sockets += !error && target.string().compare(0, 7, "socket:") == 0 ? 1 : 0;
    }
    return sockets;
}

// A stream buffer that throws at the first byte it is given.
class ThrowingBuffer : public std::streambuf {
public:
    explicit ThrowingBuffer(std::function<void()> raise) : _raise(std::move(raise)) {}

protected:
    int_type overflow(int_type) override
    {
        _raise();
        // overflow takes single characters and xsputn takes blocks; both call the function first
        // and report a failed write if it returns.
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override
    {
        _raise();
        return 0;
    }

private:
    std::function<void()> _raise;
};

// Whatever a body's target throws, or the allocation a server's declared length would take,
// stays out of libcurl's C frames: the transfer ends, its read fails with the reason in one log
// line, and no socket outlives its read, however many such reads there are.
TEST_F(EasyCurlTest, ReadsWhoseBodyCannotBeTakenEndWithOneLineAndNoSocketLeft)
{
    HttpTestServer::Reply body;
    body.body = std::string(100000, 'x');
    server.route("/body", body);
    // A server that declares 100,000,000,000 bytes and sends four.
    HttpTestServer::Reply declared;
    declared.body = "head";
    declared.omitContentLength = true;
    // The server's own length header is left out and a false one added, so the declared length far
    // exceeds the four bytes sent.
    declared.headers.emplace_back("Content-Length", "100000000000");
    server.route("/declared", declared);
    // 1 << 40 is 1,099,511,627,776, above the declared 100,000,000,000, so the size limit does not
    // refuse that body before it arrives.
    const std::uint64_t largestTileBody = std::uint64_t(1) << 40;  // SKYVUE_TILE_MAX_BYTES at its largest

    struct Case {
        const char* what;
        const char* path;
        std::function<void()> raise;  // what the body's stream throws; none: the body is a text
        bool streamThrows;            // the stream passes exceptions on (else it only fails)
        std::string message;
    };
    const Case cases[] = {
        {"a stream that throws", "/body", [] { throw std::runtime_error("disk full"); }, true,
         "the body could not be taken: disk full"},
        {"a stream out of memory", "/body", [] { throw std::bad_alloc(); }, true, "out of memory for the body"},
        {"a stream that fails", "/body", [] { throw std::runtime_error("disk full"); }, false,
         "the output stream took no more bytes"},
        {"a declared length past memory", "/declared", nullptr, false, ""},
    };
    // Counted before any read, for the comparison at the end.
    const int before = openSockets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = server.url(c.path);
        // Keeps only the notify lines that mention this case's URL, for the twenty reads of the
        // case.
        const NoticeCapture log(url);
        // Twenty reads per case, so a socket or a line left behind by each read would add up.
        for (int read = 0; read < 20; ++read) {
            osg::ref_ptr<EasyCurl> curl = new EasyCurl;
            curl->setMaxBodyBytes(largestTileBody);
            ThrowingBuffer buffer(c.raise);
            std::ostream out(&buffer);
            // With badbit in the mask the ostream rethrows what the buffer threw; without it the
            // stream only sets badbit, which is the "stream that fails" case.
            if (c.streamThrows)
                out.exceptions(std::ios::badbit);
            std::string text;
            // Throwing cases write into the throwing stream; the declared-length case writes into
            // the string, which must end up holding just "head".
            EasyCurl::StreamObject sp = c.raise ? EasyCurl::StreamObject(&out, nullptr, "") : EasyCurl::StreamObject(&text);
            RR result;
            // No exception from the stream may escape read.
            EXPECT_NO_THROW(result = curl->read("", url, sp, nullptr));
            EXPECT_EQ(result.status(), RR::FILE_NOT_HANDLED);
            // An empty expected message leaves the message unchecked, as in the declared-length
            // case.
            if (!c.message.empty()) {
                EXPECT_EQ(result.message(), c.message);
            }
            // Nothing is reserved beyond the bytes that arrived.
            EXPECT_EQ(text, c.raise ? "" : "head");
            // A capacity under 1 MiB shows that the declared length was not reserved in advance.
            EXPECT_LT(text.capacity(), std::size_t(1) << 20);
        }
        // One line per read, twenty per case; on failure the first line captured is printed.
        EXPECT_EQ(log.lines().size(), 20u) << (log.lines().empty() ? "" : log.lines().front());
    }
    // The server closes its side of each connection as it ends; the client's side is gone with
    // the read.
    const auto bound = std::chrono::steady_clock::now() + skyvue::test::scaledLimit(10s);
    // Polls every 10 ms, up to a scaled ten seconds, for the sockets to close before the final
    // check.
    while (openSockets() > before && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(openSockets(), before);
}

TEST_F(EasyCurlTest, BodiesAreAskedForCompressedAndHandedOutDecoded)
{
    std::string text;
    // 5000 numbered lines of text.
    for (int i = 0; i < 5000; ++i)
        text += "tile row " + std::to_string(i) + "\n";
    HttpTestServer::Reply reply;
    reply.body = gzipped(text);
    reply.headers.emplace_back("Content-Encoding", "gzip");
    server.route("/text", reply);

    // The body comes back decoded and equal to the original text.
    EXPECT_EQ(transfer(server.url("/text")).body, text);
    // The request's Accept-Encoding header mentions gzip; the test server looks header names up in
    // lower case.
    EXPECT_NE(server.lastRequest("/text").headers["accept-encoding"].find("gzip"), std::string::npos);
}

// What the last transfer saw: its status, whether libcurl's own time-out ended it (a gateway's
// slow 504 is an answer, not a time-out) and how long the server asks to be left alone.
TEST_F(EasyCurlTest, ReportTellsStatusTimeOutAndRetryAfter)
{
    // A 503 reply with an optional Retry-After header; an empty string sends no header.
    auto busy = [](const std::string& retryAfter) {
        HttpTestServer::Reply reply;
        reply.status = 503;
        reply.body = "busy";
        if (!retryAfter.empty())
            reply.headers.emplace_back("Retry-After", retryAfter);
        return reply;
    };
    char date[64];
    const std::time_t inAMinute = std::time(nullptr) + 60;
    // Retry-After as an HTTP date one minute ahead, in GMT.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&inAMinute));
    server.route("/seconds", busy("7"));
    server.route("/date", busy(date));
    server.route("/none", busy(""));
    // A Retry-After value that is neither a number of seconds nor a date.
    server.route("/junk", busy("soon"));
    HttpTestServer::Reply gateway;
    gateway.status = 504;
    // Answers after 1.5 s, which is within the five-second setting used at the end of the test.
    gateway.delayBefore = 1500ms;
    server.route("/gateway", gateway);
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.route("/silent", silent);
    GeovelaUtil::UtilSettings settings = _saved;
    settings.httpTimeout = 1;
    GeovelaUtil::setUtilSettings(settings);

    // retryAfter is -1 when absent or unreadable. The date case allows 55 to 61 s, since some
    // seconds pass between building the date and reading it. A silent server gives status 0 and
    // timedOut.
    struct Case {
        const char* path;
        long status;
        bool timedOut;
        double retryAfterMin, retryAfterMax;
    } cases[] = {
        {"/seconds", 503, false, 7, 7},   {"/date", 503, false, 55, 61}, {"/none", 503, false, -1, -1},
        {"/junk", 503, false, -1, -1},    {"/silent", 0, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        osg::ref_ptr<EasyCurl> curl = new EasyCurl;
        // Only the handle's report is checked afterwards.
        transfer(*curl, server.url(c.path));
        EXPECT_EQ(curl->lastTransfer().httpStatus, c.status);
        EXPECT_EQ(curl->lastTransfer().timedOut, c.timedOut);
        EXPECT_GE(curl->lastTransfer().retryAfter, c.retryAfterMin);
        EXPECT_LE(curl->lastTransfer().retryAfter, c.retryAfterMax);
    }
    // Slower than the time-out allows for a whole transfer would be one; this answer is not.
    settings.httpTimeout = 5;
    // Five seconds, longer than the 1.5 s the gateway waits before its 504.
    GeovelaUtil::setUtilSettings(settings);
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    // A 504 maps to ERROR_IN_READING_FILE, as 500 and 503 do.
    EXPECT_EQ(transfer(*curl, server.url("/gateway")).status, RR::ERROR_IN_READING_FILE);
    EXPECT_EQ(curl->lastTransfer().httpStatus, 504);
    EXPECT_FALSE(curl->lastTransfer().timedOut);
}

// A transfer to a server that never answers ends as soon as it is cancelled, under the default
// time-outs, whether its own check or its thread's cancellation says so; a transfer begun on a
// cancelled thread sends nothing.
TEST_F(EasyCurlTest, CancelledTransfersEndAtOnce)
{
    HttpTestServer::Reply silent;
    silent.delayBefore = std::chrono::minutes(10);
    server.route("/silent", silent);
    server.route("/silent.osgb", silent);
    GeovelaUtil::setUtilSettings(GeovelaUtil::UtilSettings());  // 10 s to connect, 60 s in all

    std::atomic<bool> stop{false};
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    // Polled by the handle during the transfer; another thread sets it after 300 ms.
    curl->setCancelCheck([&stop] { return stop.load(); });
    std::thread canceller([&stop] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    Transfer got = transfer(*curl, server.url("/silent"));
    canceller.join();
    // Under 3 s, far below the 10 s connect and 60 s total limits, so the cancellation ended the
    // read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(got.status, RR::FILE_NOT_HANDLED);
    EXPECT_EQ(got.message, "transfer cancelled");
    EXPECT_TRUE(curl->lastTransfer().cancelled);
    // A cancelled read is reported apart from a timed-out one.
    EXPECT_FALSE(curl->lastTransfer().timedOut);

    // On a thread whose reads are cancelled by whoever stops it, through EasyCurl itself and
    // through the registry's network reader: the read in flight ends, the next one is not begun.
    osg::ref_ptr<GeovelaUtil::ServerTimeOutGuard> networkReads = networkReader();
    ASSERT_TRUE(networkReads.valid());
    using Read = std::function<Transfer(const std::string&)>;
    // The same two-read scenario runs through a new EasyCurl handle and through the guard's
    // readNode with the library's network read options.
    const std::pair<const char*, Read> readers[] = {
        {"EasyCurl", [](const std::string& url) { return transfer(url); }},
        {"the network reader",
         [&networkReads](const std::string& url) {
             const RR result = networkReads->readNode(url, GeovelaUtil::networkReadOptions(nullptr).get());
             return Transfer{result.status(), result.message(), "", ""};
         }},
    };
    for (const auto& [what, read] : readers) {
        SCOPED_TRACE(what);
        // An OpenThreads thread, since cancellation is asked for per thread object; it makes two
        // reads in a row on the silent path.
        struct Reader : OpenThreads::Thread {
            Read read;
            std::string url;
            std::atomic<bool> started{false};
            Transfer first, second;
            void run() override
            {
                // Set before the first read, so the main thread can wait until the read is under
                // way.
                started = true;
                first = read(url);
                second = read(url);
            }
        } reader;
        reader.read = read;
        reader.url = server.url("/silent.osgb");
        const int asked = server.requestCount("/silent.osgb");
        start = std::chrono::steady_clock::now();
        reader.start();
        // Waits until the thread runs and its first request has reached the server, so the
        // cancellation hits a read in flight.
        while (!reader.started || server.requestCount("/silent.osgb") < asked + 1)
            std::this_thread::sleep_for(10ms);
        // Cancels the thread's reads, waits for it to finish, then forgets it again.
        GeovelaUtil::cancelReadsOnThreads({&reader});
        reader.join();
        GeovelaUtil::forgetCancelledThreads({&reader});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(reader.first.message, "transfer cancelled");
        EXPECT_EQ(reader.second.message, "transfer cancelled");
        // Exactly one request: the second read was never sent.
        EXPECT_EQ(server.requestCount("/silent.osgb"), asked + 1);
    }
    // Other threads' reads go on.
    EXPECT_FALSE(GeovelaUtil::readsCancelledOnThisThread());
}

TEST(EasyCurlNames, FileNameFromURL)
{
    // A filename query parameter wins, even after several '?'; without one the query is cut off,
    // and an empty filename= value gives an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b.jpg?x=1&filename=c.png&y=2", "c.png"},
        {"a/b.jpg?x=1", "a/b.jpg"},
        {"a/b.jpg", "a/b.jpg"},
        {"http://h/get?filename=d.osgb", "d.osgb"},
        {"http://h/get?filename=", ""},
        {"a?b?filename=e.png", "e.png"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(EasyCurl::getFileNameFromURL(url), name) << url;
}

TEST(EasyCurlNames, MimeTypeForExtensionFollowsTheRegistryTable)
{
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    // The registry's table is a std::map from MIME type to extension, so the first entry for an
    // extension is the one with the smallest type.
    const auto& table = osgDB::Registry::instance()->getMimeTypeExtensionMap();
    ASSERT_FALSE(table.empty());
    for (const auto& [mimeType, extension] : table) {
        // The first entry in table order for the extension wins.
        for (const auto& [firstType, firstExtension] : table) {
            if (firstExtension == extension) {
                EXPECT_EQ(curl->getMimeTypeForExtension(extension), firstType) << extension;
                break;
            }
        }
    }
    // An extension missing from the table gives application/octet-stream.
    EXPECT_EQ(curl->getMimeTypeForExtension("no-such-extension"), "application/octet-stream");
}

}  // namespace
