#include "util/EasyCurl.h"

#include "util/NetworkCallScope.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include <curl/curl.h>
#include <osg/Notify>
#include <osgDB/AuthenticationMap>
#include <osgDB/Registry>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <new>
#include <mutex>

namespace GeovelaUtil {

namespace {

// libcurl's global set-up is not thread safe; do it once before the first handle.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// How long a transfer waits for its sockets before it asks again whether it is cancelled: a
// cancelled read ends within about this, whatever libcurl is waiting for.
constexpr int cancelPollMilliseconds = 20;

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Seconds a Retry-After value asks for: a number of seconds or an HTTP date; below 0 when it
// is neither.
double retryAfterSeconds(const std::string& value)
{
    if (value.empty())
        return -1.0;
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return value.size() > 9 ? 1e9 : double(std::stol(value));
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0)
        return -1.0;
    return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

}  // namespace

EasyCurl::StreamObject::StreamObject(std::ostream* outputStream, std::istream* inputStream,
                                     const std::string& cacheFileName)
    : _outputStream(outputStream), _inputStream(inputStream), _foutOpened(false), _cacheFileName(cacheFileName)
{
}

EasyCurl::StreamObject::StreamObject(std::string* body)
    : _outputStream(nullptr), _inputStream(nullptr), _foutOpened(false), _outputText(body)
{
}

bool EasyCurl::StreamObject::write(const char* data, size_t length)
{
    if (_bodyLimit > 0 && length > _bodyLimit - std::min(_bodyBytes, _bodyLimit)) {
        _overLimit = true;
        return false;
    }
    _bodyBytes += length;
    if (_outputStream && !_outputStream->write(data, std::streamsize(length))) {
        _failure = "the output stream took no more bytes";
        return false;
    }
    if (_outputText)
        _outputText->append(data, length);
    if (_cacheFileName.empty())
        return true;
    if (!_foutOpened) {
        OSG_INFO << "Writing to cache: " << _cacheFileName << std::endl;
        _fout.open(_cacheFileName.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        _foutOpened = true;
    }
    if (_fout.good())
        _fout.write(data, std::streamsize(length));
    return true;
}

void EasyCurl::StreamObject::noteFailure(std::exception_ptr thrown) noexcept
{
    if (!_failure.empty())
        return;
    try {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            _failure = "out of memory for the body";
        } catch (const std::exception& e) {
            _failure = std::string("the body could not be taken: ") + e.what();
        } catch (...) {
            _failure = "the body could not be taken";
        }
    } catch (...) {
        // No memory even for the reason: the read fails with libcurl's own.
    }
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
    // A transfer that ends (cancelled, timed out) while a host name is still being looked up
    // leaves the lookup to finish on its own, instead of waiting for a resolver that may never
    // answer.
    curl_easy_setopt(_curl, CURLOPT_QUICK_EXIT, 1L);
    // Documents come from web servers only; a redirect cannot lead to file:// or other schemes.
    curl_easy_setopt(_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Every encoding libcurl can decode; bodies are handed out (and limited) decoded.
    curl_easy_setopt(_curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(_curl, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(_curl, CURLOPT_HEADERDATA, static_cast<void*>(this));
}

EasyCurl::~EasyCurl()
{
    OSG_INFO << "EasyCurl::~EasyCurl()" << std::endl;
    if (_multi)
        curl_multi_cleanup(static_cast<CURLM*>(_multi));
    if (_curl)
        curl_easy_cleanup(_curl);
    _curl = nullptr;
}

osgDB::ReaderWriter::ReadResult EasyCurl::read(const std::string& proxyAddress, const std::string& fileName,
                                                StreamObject& sp, const osgDB::Options* options)
{
    _report = TransferReport();
    if (serverTimedOutInCall(fileName))
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    setOptions(proxyAddress, fileName, sp, options);
    const int res = perform();
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, nullptr);
    osgDB::ReaderWriter::ReadResult result = processResponse(res, proxyAddress, fileName, sp);
    // A server that answered and then ran out of time (a body still coming) is not silent.
    if (_report.timedOut && _report.httpStatus == 0)
        noteServerTimedOut(fileName);
    return result;
}

bool EasyCurl::cancelledNow() const
{
    return (_cancelCheck && _cancelCheck()) || readsCancelledOnThisThread();
}

// The transfer runs in a multi handle of its own, so that it can be stopped between two short
// waits for its sockets whatever libcurl waits for (a connection, a reply, the next bytes).
int EasyCurl::perform()
{
    if (cancelledNow()) {
        _report.cancelled = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (!_multi)
        _multi = curl_multi_init();
    CURLM* multi = static_cast<CURLM*>(_multi);
    if (!multi || curl_multi_add_handle(multi, _curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == _curl)
                    result = message->data.result;
            break;
        }
        if (cancelledNow()) {
            _report.cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, cancelPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi, _curl);
    return result;
}

// libcurl's callbacks run inside its C frames, which no exception may cross: anything thrown
// ends the transfer (fewer bytes taken than given), and the read fails with the reason.
size_t EasyCurl::headerCallback(char* buffer, size_t size, size_t count, void* data)
{
    const size_t length = size * count;
    auto* self = static_cast<EasyCurl*>(data);
    try {
        const std::string line(buffer, length);
        if (startsWithNoCase(line, "HTTP/")) {
            // A new response (after a redirect, or an interim one): its own headers count.
            self->_report.retryAfter = -1.0;
        } else if (startsWithNoCase(line, "Retry-After:")) {
            self->_report.retryAfter = retryAfterSeconds(trimmed(line.substr(12)));
        }
        // A declared Content-Length reserves nothing: the body grows with what arrives, so a
        // server cannot make a read allocate what it never sends.
        return length;
    } catch (...) {
        if (self->_stream)
            self->_stream->noteFailure(std::current_exception());
        return 0;
    }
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

    // A body declared longer than the limit is not begun; one that turns out longer is cut.
    curl_easy_setopt(_curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(_maxBodyBytes));
    sp._bodyLimit = _maxBodyBytes;
    sp._bodyBytes = 0;
    sp._overLimit = false;
    sp._failure.clear();
    _stream = &sp;

    curl_easy_setopt(_curl, CURLOPT_URL, fileName.c_str());
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, static_cast<void*>(&sp));
}

osgDB::ReaderWriter::ReadResult EasyCurl::processResponse(int res, const std::string& proxyAddress,
                                                           const std::string& fileName, StreamObject& sp)
{
    _stream = nullptr;
    long code = 0;
    curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &code);
    _report.httpStatus = code;
    if (res != CURLE_OK) {
        osgDB::ReaderWriter::ReadResult failed(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
        if (_report.cancelled) {
            failed.message() = "transfer cancelled";
            OSG_INFO << "Transfer cancelled, file=" << fileName << std::endl;
            return failed;
        }
        _report.tooLarge = res == CURLE_FILESIZE_EXCEEDED || (res == CURLE_WRITE_ERROR && sp._overLimit);
        _report.timedOut = res == CURLE_OPERATION_TIMEDOUT;
        if (_report.tooLarge)
            failed.message() = "body over " + std::to_string(_maxBodyBytes) + " bytes";
        else if (!sp._failure.empty())
            failed.message() = sp._failure;
        OSG_NOTICE << "Error: libcurl read error, file=" << fileName << " error = "
                   << (failed.message().empty() ? std::string(curl_easy_strerror(CURLcode(res))) : failed.message())
                   << std::endl;
        return failed;
    }

    // Through a proxy, a refused tunnel shows in the CONNECT code; a plain http request through
    // it still has its own response code, which must not be ignored.
    if (!proxyAddress.empty()) {
        long connectCode = 0;
        curl_easy_getinfo(_curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (connectCode >= 400)
            code = connectCode;
    }
    _report.httpStatus = code;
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
    auto* sp = static_cast<StreamObject*>(data);
    if (!sp)
        return realSize;
    // Fewer bytes taken than given ends the transfer: the body would pass its limit, or its
    // target could not take them (a stream or an allocation that threw).
    try {
        return sp->write(static_cast<const char*>(ptr), realSize) ? realSize : 0;
    } catch (...) {
        sp->noteFailure(std::current_exception());
        return 0;
    }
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
