#include "util/NetworkCallScope.h"

#include "util/UtilSettings.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <sstream>

namespace GeovelaUtil {

namespace {

struct CallState {
    unsigned depth = 0;
    std::set<std::string> timedOut;
};

CallState& callState()
{
    thread_local CallState state;
    return state;
}

// The shortest time-out a read with these options waits for: the connection's or the
// transfer's, as the option string names them for OSG's reader, else as the settings say.
double shortestTimeOutSeconds(const osgDB::Options* options)
{
    const UtilSettings settings = getUtilSettings();
    long connect = settings.httpConnectTimeout, transfer = settings.httpTimeout;
    if (options) {
        std::istringstream words(options->getOptionString());
        std::string word;
        while (words >> word) {
            const std::string::size_type eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            const long seconds = parseSettingNumber(word.c_str() + eq + 1, 1, 0);
            if (seconds > 0 && word.compare(0, eq, "OSG_CURL_CONNECTTIMEOUT") == 0)
                connect = seconds;
            else if (seconds > 0 && word.compare(0, eq, "OSG_CURL_TIMEOUT") == 0)
                transfer = seconds;
        }
    }
    return double(std::min(connect, transfer));
}

}  // namespace

NetworkCallScope::NetworkCallScope()
{
    ++callState().depth;
}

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
    return state.depth > 0 && !server.empty() && state.timedOut.count(server) > 0;
}

void noteServerTimedOut(const std::string& url)
{
    CallState& state = callState();
    const std::string server = serverOfUrl(url);
    if (state.depth > 0 && !server.empty() && state.timedOut.insert(server).second)
        OSG_NOTICE << server << " timed out: not asked again during this call" << std::endl;
}

const char* const ServerTimeOutGuard::refusedMessage = "the server timed out earlier in this call";

ServerTimeOutGuard::ServerTimeOutGuard(osgDB::ReaderWriter* guarded) : _guarded(guarded) {}

ServerTimeOutGuard::~ServerTimeOutGuard() = default;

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
    return !serverTimedOutInCall(fileName) && _guarded->fileExists(fileName, options);
}

template <typename Read>
osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::guardedRead(const std::string& fileName,
                                                                const Options* options, Read read) const
{
    if (serverTimedOutInCall(fileName))
        return ReadResult(std::string(refusedMessage));
    const auto start = std::chrono::steady_clock::now();
    ReadResult result = read();
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    // OSG's reader reports a time-out as it reports a refused connection: not handled, without
    // the HTTP status its other failures carry ("error code = N"). Of those, only a time-out
    // takes about this long (libcurl's clock may end it a little before ours sees it); an
    // answer, however late (a gateway's 504), is no time-out.
    const bool noAnswer = result.status() == ReadResult::FILE_NOT_HANDLED &&
                          result.message().find("error code") == std::string::npos;
    if (noAnswer && waited.count() >= 0.9 * shortestTimeOutSeconds(options))
        noteServerTimedOut(fileName);
    return result;
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readObject(const std::string& fileName,
                                                               const Options* options) const
{
    return guardedRead(fileName, options, [&] { return _guarded->readObject(fileName, options); });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readImage(const std::string& fileName,
                                                              const Options* options) const
{
    return guardedRead(fileName, options, [&] { return _guarded->readImage(fileName, options); });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readHeightField(const std::string& fileName,
                                                                    const Options* options) const
{
    return guardedRead(fileName, options, [&] { return _guarded->readHeightField(fileName, options); });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readNode(const std::string& fileName,
                                                             const Options* options) const
{
    return guardedRead(fileName, options, [&] { return _guarded->readNode(fileName, options); });
}

osgDB::ReaderWriter::ReadResult ServerTimeOutGuard::readShader(const std::string& fileName,
                                                               const Options* options) const
{
    return guardedRead(fileName, options, [&] { return _guarded->readShader(fileName, options); });
}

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
    osg::ref_ptr<osgDB::ReaderWriter> reader = registry ? registry->getReaderWriterForExtension("curl") : nullptr;
    if (!reader)
        return nullptr;
    if (auto* guard = dynamic_cast<ServerTimeOutGuard*>(reader.get()))
        return guard;
    osg::ref_ptr<ServerTimeOutGuard> guard = new ServerTimeOutGuard(reader.get());
    registry->removeReaderWriter(reader.get());
    registry->addReaderWriter(guard.get());
    return guard;
}

}  // namespace GeovelaUtil
