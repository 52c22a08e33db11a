/*
 * Wraps the network reader registered for the "curl" extension so that, within one call scope on a
 * thread, a server noted as timed out is not asked again. NetworkCallScope objects count their
 * nesting per thread, and the set of noted servers lasts until the outermost scope ends.
 * ServerTimeOutGuard forwards its format queries and stream reads to the guarded reader but
 * performs reads by file name itself. It turns the name into a URL, refuses a noted server,
 * fetches the body with EasyCurl and picks a reader by extension or Content-Type. That reader gets
 * the body with options that point at the URL's folder. guardNetworkReader puts the guard in the
 * registry in place of the reader, once.
 */
#include "util/NetworkCallScope.h"

#include "util/EasyCurl.h"
#include "util/UtilSettings.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace GeovelaUtil {

namespace {

// The servers are kept as lower-case scheme and host (with port), as serverOfUrl gives them.
struct CallState {
    unsigned depth = 0;
    std::set<std::string> timedOut;
};

CallState& callState()
{
    // thread_local: scopes and notes on one thread never affect another.
    thread_local CallState state;
    return state;
}

// The value of a "NAME=value" word of the options' string (OSG's names for its network reader's
// settings), else of the environment variable NAME when asked for, else empty.
std::string curlOption(const osgDB::Options* options, const char* name, bool orEnvironment = false)
{
    if (options) {
        const std::string prefix = std::string(name) + "=";
        // The option string is split on whitespace and the first word with the prefix wins:
        // "OSG_CURL_TIMEOUT=30 other" gives "30". A value cannot contain spaces.
        std::istringstream words(options->getOptionString());
        std::string word;
        while (words >> word)
            if (word.compare(0, prefix.size(), prefix) == 0)
                return word.substr(prefix.size());
    }
    // Only the proxy settings ask for the environment; the time-outs come from the options alone.
    const char* value = orEnvironment ? std::getenv(name) : nullptr;
    return value ? value : "";
}

// What a read of fileName asks a server for: the URL itself (without OSG's pseudo extension
// ".curl"), or a plain name below the server folder that the options name first, as a model
// read by URL asks for its cells and textures; empty for a read that is no network read.
std::string urlToRead(const std::string& fileName, const osgDB::Options* options)
{
    std::string name = fileName;
    if (osgDB::getLowerCaseFileExtension(name) == "curl")
        name = osgDB::getNameLessExtension(name);
    if (osgDB::containsServerAddress(name))
        return name;
    if (!options || options->getDatabasePathList().empty() ||
        !osgDB::containsServerAddress(options->getDatabasePathList().front()))
        return std::string();
    return options->getDatabasePathList().front() + "/" + name;
}

// The body of url, through EasyCurl: its transfer follows the settings' redirects, takes
// credentials from the authentication map, is bounded by the settings' time-outs (or the
// options'), notes a server that gave no answer for the rest of the call, and ends at once when
// the thread's reads are cancelled.
osgDB::ReaderWriter::ReadResult fetch(const std::string& url, const osgDB::Options* options,
                                      std::stringstream& body, std::string& mimeType)
{
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    // An absent option passes an empty text to parseSettingNumber; a result of 0 keeps the
    // handle's own time-out.
    curl->setConnectionTimeout(parseSettingNumber(curlOption(options, "OSG_CURL_CONNECTTIMEOUT").c_str(), 1, 0));
    curl->setTimeout(parseSettingNumber(curlOption(options, "OSG_CURL_TIMEOUT").c_str(), 1, 0));
    std::string proxy = curlOption(options, "OSG_CURL_PROXY", true);
    const std::string proxyPort = curlOption(options, "OSG_CURL_PROXYPORT", true);
    // The port is added only when a proxy host is also given: "proxy.local" and "8080" give
    // "proxy.local:8080".
    if (!proxy.empty() && !proxyPort.empty())
        proxy += ":" + proxyPort;
    // The body goes straight into the caller's stream; an empty cache name means no cache file is
    // written.
    EasyCurl::StreamObject sp(&body, nullptr, std::string());
    osgDB::ReaderWriter::ReadResult result = curl->read(proxy, url, sp, options);
    // The MIME type is taken whatever the read result was.
    mimeType = curl->getResultMimeType(sp);
    return result;
}

// The reader for the bytes of url: the one for its file's extension, else for the response's
// Content-Type (without its parameters).
osgDB::ReaderWriter* readerFor(const std::string& url, const std::string& mimeType)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    const std::string extension = osgDB::getLowerCaseFileExtension(EasyCurl::getFileNameFromURL(url));
    if (osgDB::ReaderWriter* reader = extension.empty() ? nullptr : registry->getReaderWriterForExtension(extension))
        return reader;
    // "image/png; charset=x" becomes "image/png"; whitespace is removed anywhere in the type.
    std::string type = mimeType.substr(0, mimeType.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               type.end());
    return type.empty() ? nullptr : registry->getReaderWriterForMimeType(type);
}

// The options a reader of the bytes of url gets: the caller's, with the URL's folder first in
// the database path list (relative names in the file are read from there) and the file's name
// for readers that want it.
osg::ref_ptr<osgDB::Options> streamOptions(const std::string& url, const osgDB::Options* options)
{
    // A shallow clone, so pushing onto its path list and setting plugin data leave the caller's
    // options as they were.
    osg::ref_ptr<osgDB::Options> local =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    local->getDatabasePathList().push_front(osgDB::getFilePath(url));
    local->setPluginStringData("STREAM_FILENAME", osgDB::getSimpleFileName(url));
    local->setPluginStringData("filename", url);
    return local;
}

}  // namespace

NetworkCallScope::NetworkCallScope()
{
    ++callState().depth;
}

// Notes are cleared only when the outermost scope ends, so nested scopes share them.
NetworkCallScope::~NetworkCallScope()
{
    CallState& state = callState();
    if (--state.depth == 0)
        state.timedOut.clear();
}

std::string serverOfUrl(const std::string& url)
{
    if (!osgDB::containsServerAddress(url))
        return std::string();
    const std::string::size_type hostStart = url.find("://") + 3;
    const std::string::size_type hostEnd = url.find_first_of("/?#", hostStart);
    std::string server = url.substr(0, hostEnd == std::string::npos ? url.size() : hostEnd);
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return server;
}

bool serverTimedOutInCall(const std::string& url)
{
    const CallState& state = callState();
    const std::string server = serverOfUrl(url);
    // Outside any scope (depth 0) no server is ever refused.
    return state.depth > 0 && !server.empty() && state.timedOut.count(server) > 0;
}

void noteServerTimedOut(const std::string& url)
{
    CallState& state = callState();
    const std::string server = serverOfUrl(url);
    // insert reports true only for a new server, so the notice is logged once per server per call;
    // outside a scope nothing is noted.
    if (state.depth > 0 && !server.empty() && state.timedOut.insert(server).second)
        OSG_NOTICE << server << " timed out: not asked again during this call" << std::endl;
}

const char* const ServerTimeOutGuard::refusedMessage = "the server timed out earlier in this call";

ServerTimeOutGuard::ServerTimeOutGuard(osgDB::ReaderWriter* guarded) : _guarded(guarded) {}

ServerTimeOutGuard::~ServerTimeOutGuard() = default;

// The format queries all answer as the guarded reader does, so the registry matches the guard to
// the same extensions and protocols.
const char* ServerTimeOutGuard::className() const
{
    return _guarded->className();
}

const osgDB::ReaderWriter::FormatDescriptionMap& ServerTimeOutGuard::supportedProtocols() const
{
    return _guarded->supportedProtocols();
}

const osgDB::ReaderWriter::FormatDescriptionMap& ServerTimeOutGuard::supportedExtensions() const
{
    return _guarded->supportedExtensions();
}

const osgDB::ReaderWriter::FormatDescriptionMap& ServerTimeOutGuard::supportedOptions() const
{
    return _guarded->supportedOptions();
}

bool ServerTimeOutGuard::acceptsExtension(const std::string& extension) const
{
    return _guarded->acceptsExtension(extension);
}

bool ServerTimeOutGuard::acceptsProtocol(const std::string& protocol) const
{
    return _guarded->acceptsProtocol(protocol);
}

osgDB::ReaderWriter::Features ServerTimeOutGuard::supportedFeatures() const
{
    return _guarded->supportedFeatures();
}

bool ServerTimeOutGuard::fileExists(const std::string& fileName, const Options* options) const
{
    // A name that is no network read goes to the base class's check, not to the guarded reader.
    const std::string url = urlToRead(fileName, options);
    if (url.empty())
        return osgDB::ReaderWriter::fileExists(fileName, options);
    if (serverTimedOutInCall(url))
        return false;
    std::stringstream body;
    std::string mimeType;
    // A network name counts as existing only if the whole body downloads with FILE_LOADED.
    return fetch(url, options, body, mimeType).status() == ReadResult::FILE_LOADED;
}

template <typename Read>
osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::guardedRead(const std::string& fileName,
                                                                const Options* options, Read read) const
{
    const std::string url = urlToRead(fileName, options);
    if (url.empty())
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    if (serverTimedOutInCall(url))
        return ReadResult(std::string(refusedMessage));
    std::stringstream body;
    std::string mimeType;
    ReadResult fetched = fetch(url, options, body, mimeType);
    // A failed fetch is returned with its own status and message.
    if (fetched.status() != ReadResult::FILE_LOADED)
        return fetched;
    ReaderWriter* reader = readerFor(url, mimeType);
    // The guard itself is never used as the reader of the fetched bytes.
    if (!reader || reader == this)
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    const osg::ref_ptr<Options> local = streamOptions(url, options);
    return read(*reader, body, local.get());
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readObject(const std::string& fileName,
                                                               const Options* options) const
{
    return guardedRead(fileName, options, [](ReaderWriter& reader, std::istream& in, const Options* local) {
        return reader.readObject(in, local);
    });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readImage(const std::string& fileName,
                                                              const Options* options) const
{
    return guardedRead(fileName, options, [](ReaderWriter& reader, std::istream& in, const Options* local) {
        return reader.readImage(in, local);
    });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readHeightField(const std::string& fileName,
                                                                    const Options* options) const
{
    return guardedRead(fileName, options, [](ReaderWriter& reader, std::istream& in, const Options* local) {
        return reader.readHeightField(in, local);
    });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readNode(const std::string& fileName,
                                                             const Options* options) const
{
    return guardedRead(fileName, options, [](ReaderWriter& reader, std::istream& in, const Options* local) {
        return reader.readNode(in, local);
    });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readShader(const std::string& fileName,
                                                               const Options* options) const
{
    return guardedRead(fileName, options, [](ReaderWriter& reader, std::istream& in, const Options* local) {
        return reader.readShader(in, local);
    });
}

// Stream reads go straight to the guarded reader, without URL handling or time-out checks.
osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readObject(std::istream& in, const Options* options) const
{
    return _guarded->readObject(in, options);
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readImage(std::istream& in, const Options* options) const
{
    return _guarded->readImage(in, options);
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readHeightField(std::istream& in, const Options* options) const
{
    return _guarded->readHeightField(in, options);
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readNode(std::istream& in, const Options* options) const
{
    return _guarded->readNode(in, options);
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readShader(std::istream& in, const Options* options) const
{
    return _guarded->readShader(in, options);
}

osg::ref_ptr<ServerTimeOutGuard> guardNetworkReader()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // A registry with no reader for "curl" leaves nothing to guard.
    osg::ref_ptr<osgDB::ReaderWriter> reader = registry ? registry->getReaderWriterForExtension("curl") : nullptr;
    if (!reader)
        return nullptr;
    // A second call finds the guard already registered and returns it, so a guard is never wrapped
    // again.
    if (auto* guard = dynamic_cast<ServerTimeOutGuard*>(reader.get()))
        return guard;
    osg::ref_ptr<ServerTimeOutGuard> guard = new ServerTimeOutGuard(reader.get());
    // The plain reader is taken out so that lookups for "curl" find the guard instead.
    registry->removeReaderWriter(reader.get());
    registry->addReaderWriter(guard.get());
    return guard;
}

}  // namespace GeovelaUtil
