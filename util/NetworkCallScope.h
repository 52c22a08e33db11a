#pragma once

#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <string>

namespace GeovelaUtil {

// One script call may read by URL along several paths: osgDB's registry offers a URL to its
// network reader more than once, a sky box reads six faces from one folder, a load fetches the
// model configuration, the image fallback tries several names below each server. Within one
// call a server that timed out is not asked again, so the call waits for it one time-out in
// all. A call is the outermost scope on its thread; reads outside any scope always ask.
class NetworkCallScope {
public:
    NetworkCallScope();
    ~NetworkCallScope();
    NetworkCallScope(const NetworkCallScope&) = delete;
    NetworkCallScope& operator=(const NetworkCallScope&) = delete;
};

// The server a URL names ("scheme://host:port", lower case), or empty for a name that is no URL.
std::string serverOfUrl(const std::string& url);

// Whether the server of url already timed out in the calling thread's call.
bool serverTimedOutInCall(const std::string& url);

// The server of url timed out: the rest of the calling thread's call does not ask it again.
void noteServerTimedOut(const std::string& url);

// The registry's reader for network protocols, in place of OSG's (the guarded reader, which
// only describes itself here and reads nothing). A URL, or a plain name below a server folder
// that the options' database path list names first, is fetched with EasyCurl and the bytes go
// to the reader for the file's extension, else for the response's Content-Type, with the URL's
// folder first in their database path list. So every read by URL through osgDB (models, cells,
// images, height fields, objects, shaders) is bounded by the settings' time-outs (or by the
// options' OSG_CURL_CONNECTTIMEOUT and OSG_CURL_TIMEOUT), follows the settings' redirects, takes
// credentials from the authentication map and a proxy from OSG_CURL_PROXY and
// OSG_CURL_PROXYPORT (options, else environment), and ends at once when its thread's reads are
// cancelled (ReadCancellation.h). Within a call, a read from a server that gave no answer
// earlier fails at once.
class ServerTimeOutGuard : public osgDB::ReaderWriter {
public:
    explicit ServerTimeOutGuard(osgDB::ReaderWriter* guarded);

    osgDB::ReaderWriter* guarded() const { return _guarded.get(); }

    const char* className() const override;
    const FormatDescriptionMap& supportedProtocols() const override;
    const FormatDescriptionMap& supportedExtensions() const override;
    const FormatDescriptionMap& supportedOptions() const override;
    bool acceptsExtension(const std::string& extension) const override;
    bool acceptsProtocol(const std::string& protocol) const override;
    Features supportedFeatures() const override;
    bool fileExists(const std::string& fileName, const Options* options) const override;

    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readImage(const std::string& fileName, const Options* options) const override;
    ReadResult readHeightField(const std::string& fileName, const Options* options) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;
    ReadResult readShader(const std::string& fileName, const Options* options) const override;

    // Streams hold no URL: they go to the guarded reader as they are.
    ReadResult readObject(std::istream& in, const Options* options) const override;
    ReadResult readImage(std::istream& in, const Options* options) const override;
    ReadResult readHeightField(std::istream& in, const Options* options) const override;
    ReadResult readNode(std::istream& in, const Options* options) const override;
    ReadResult readShader(std::istream& in, const Options* options) const override;

    // The message of a read refused because its server timed out earlier in the call.
    static const char* const refusedMessage;

protected:
    ~ServerTimeOutGuard() override;

private:
    template <typename Read>
    ReadResult guardedRead(const std::string& fileName, const Options* options, Read read) const;

    osg::ref_ptr<osgDB::ReaderWriter> _guarded;
};

// Puts a guard in place of the registry's reader for the extension "curl" (OSG's network
// reader) unless one stands there already; returns the guard, or null without such a reader.
osg::ref_ptr<ServerTimeOutGuard> guardNetworkReader();

}  // namespace GeovelaUtil
