#include "util/EasyCurl.h"

#include "util/NetworkCallScope.h"
#include "util/UtilSettings.h"

#include <curl/curl.h>
#include <osg/Notify>
#include <osgDB/AuthenticationMap>
#include <osgDB/Registry>

#include <mutex>

namespace GeovelaUtil {

namespace {

// libcurl's global set-up is not thread safe; do it once before the first handle.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace

EasyCurl::StreamObject::StreamObject(std::ostream* outputStream, std::istream* inputStream,
                                     const std::string& cacheFileName)
    : _outputStream(outputStream), _inputStream(inputStream), _foutOpened(false), _cacheFileName(cacheFileName)
{
}

void EasyCurl::StreamObject::write(const char* data, size_t length)
{
    if (_outputStream)
        _outputStream->write(data, std::streamsize(length));
    if (_cacheFileName.empty())
        return;
    if (!_foutOpened) {
        OSG_INFO << "Writing to cache: " << _cacheFileName << std::endl;
        _fout.open(_cacheFileName.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        _foutOpened = true;
    }
    if (_fout.good())
        _fout.write(data, std::streamsize(length));
}

EasyCurl::EasyCurl() : _previousHttpAuthentication(0), _connectTimeout(0), _timeout(0)
{
    OSG_INFO << "EasyCurl::EasyCurl()" << std::endl;
    initCurlOnce();
    const UtilSettings settings = getUtilSettings();
    _curl = curl_easy_init();
    curl_easy_setopt(_curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, StreamMemoryCallback);
    curl_easy_setopt(_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(_curl, CURLOPT_MAXREDIRS, settings.httpMaxRedirects);
    // Finite from the start: a transfer never waits for ever on a silent server.
    curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, settings.httpConnectTimeout);
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, settings.httpTimeout);
    // Time-outs from several threads must not rely on signals.
    curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
    // Documents come from web servers only; a redirect cannot lead to file:// or other schemes.
    curl_easy_setopt(_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

EasyCurl::~EasyCurl()
{
    OSG_INFO << "EasyCurl::~EasyCurl()" << std::endl;
    if (_curl)
        curl_easy_cleanup(_curl);
    _curl = nullptr;
}

osgDB::ReaderWriter::ReadResult EasyCurl::read(const std::string& proxyAddress, const std::string& fileName,
                                                StreamObject& sp, const osgDB::Options* options)
{
    if (serverTimedOutInCall(fileName))
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    setOptions(proxyAddress, fileName, sp, options);
    const CURLcode res = curl_easy_perform(_curl);
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, nullptr);
    if (res == CURLE_OPERATION_TIMEDOUT)
        noteServerTimedOut(fileName);
    return processResponse(res, proxyAddress, fileName, sp);
}

void EasyCurl::setOptions(const std::string& proxyAddress, const std::string& fileName, StreamObject& sp,
                          const osgDB::Options* options)
{
    const osgDB::AuthenticationMap* authenticationMap =
        (options && options->getAuthenticationMap()) ? options->getAuthenticationMap()
                                                     : osgDB::Registry::instance()->getAuthenticationMap();

    if (_connectTimeout > 0)
        curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, _connectTimeout);
    if (_timeout > 0)
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT, _timeout);

    if (!proxyAddress.empty()) {
        OSG_INFO << "Setting proxy: " << proxyAddress << std::endl;
        curl_easy_setopt(_curl, CURLOPT_PROXY, proxyAddress.c_str());
    }

    const osgDB::AuthenticationDetails* details =
        authenticationMap ? authenticationMap->getAuthenticationDetails(fileName) : nullptr;
    if (details) {
        const std::string password = details->username + ":" + details->password;
        // libcurl copies the text, so the member only remembers what was set.
        curl_easy_setopt(_curl, CURLOPT_USERPWD, password.c_str());
        _previousPassword = password;
        if (details->httpAuthentication != _previousHttpAuthentication) {
            curl_easy_setopt(_curl, CURLOPT_HTTPAUTH, long(details->httpAuthentication));
            _previousHttpAuthentication = details->httpAuthentication;
        }
    } else {
        if (!_previousPassword.empty()) {
            curl_easy_setopt(_curl, CURLOPT_USERPWD, nullptr);
            _previousPassword.clear();
        }
        if (_previousHttpAuthentication != 0) {
            curl_easy_setopt(_curl, CURLOPT_HTTPAUTH, 0L);
            _previousHttpAuthentication = 0;
        }
    }

    curl_easy_setopt(_curl, CURLOPT_URL, fileName.c_str());
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, static_cast<void*>(&sp));
}

osgDB::ReaderWriter::ReadResult EasyCurl::processResponse(int res, const std::string& proxyAddress,
                                                           const std::string& fileName, StreamObject& sp)
{
    if (res != CURLE_OK) {
        OSG_NOTICE << "Error: libcurl read error, file=" << fileName << " error = "
                   << curl_easy_strerror(CURLcode(res)) << std::endl;
        return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
    }

    // Through a proxy, a refused tunnel shows in the CONNECT code; a plain http request through
    // it still has its own response code, which must not be ignored.
    long code = 0;
    curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &code);
    if (!proxyAddress.empty()) {
        long connectCode = 0;
        curl_easy_getinfo(_curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (connectCode >= 400)
            code = connectCode;
    }
    if (code >= 400) {
        osgDB::ReaderWriter::ReadResult result(code >= 500 ? osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE
                                                           : osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
        result.message() = "error code = " + std::to_string(code);
        return result;
    }

    char* contentType = nullptr;
    if (curl_easy_getinfo(_curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        sp._resultMimeType = contentType;
    return osgDB::ReaderWriter::ReadResult::FILE_LOADED;
}

size_t EasyCurl::StreamMemoryCallback(void* ptr, size_t size, size_t nmemb, void* data)
{
    const size_t realSize = size * nmemb;
    if (data)
        static_cast<StreamObject*>(data)->write(static_cast<const char*>(ptr), realSize);
    return realSize;
}

std::string EasyCurl::getFileNameFromURL(const std::string& url)
{
    const std::string::size_type question = url.find('?');
    if (question == std::string::npos)
        return url;
    const std::string query = url.substr(question + 1);
    const std::string key = "filename=";
    const std::string::size_type at = query.find(key);
    if (at == std::string::npos)
        return url.substr(0, question);
    const std::string::size_type start = at + key.size();
    const std::string::size_type amp = query.find('&', start);
    return query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
}

std::string EasyCurl::getMimeTypeForExtension(const std::string& ext)
{
    const osgDB::Registry::MimeTypeExtensionMap& mimeTypes = osgDB::Registry::instance()->getMimeTypeExtensionMap();
    for (const auto& [mimeType, extension] : mimeTypes) {
        if (extension == ext)
            return mimeType;
    }
    return "application/octet-stream";
}

}  // namespace GeovelaUtil
