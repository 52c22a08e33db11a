#pragma once

#include <osg/Referenced>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>

#include <fstream>
#include <iosfwd>
#include <string>

typedef void CURL;

namespace GeovelaUtil {

// One libcurl easy handle that fetches documents over HTTP(S) into a stream, and optionally
// into a cache file at the same time. Credentials come from the osgDB authentication map.
// Transfers are bounded by the library's settings (connection and transfer time-outs,
// redirects) and only follow http and https.
class EasyCurl : public osg::Referenced {
public:
    // The output of one transfer.
    struct StreamObject {
        StreamObject(std::ostream* outputStream, std::istream* inputStream, const std::string& cacheFileName);

        // Passes the bytes to the output stream and to the cache file (opened on the first write).
        void write(const char* data, size_t length);

        std::ostream* _outputStream;
        std::istream* _inputStream;  // kept for callers; transfers do not read it
        bool _foutOpened;
        std::string _cacheFileName;
        std::ofstream _fout;
        std::string _resultMimeType;
    };

    EasyCurl();

    // Seconds; 0 keeps what the handle has, which starts from the library's settings.
    void setConnectionTimeout(long timeout) { _connectTimeout = timeout; }
    void setTimeout(long timeout) { _timeout = timeout; }

    // One transfer of fileName (through proxyAddress when not empty). FILE_LOADED on a status
    // below 400; FILE_NOT_FOUND for 4xx and ERROR_IN_READING_FILE for 5xx, with the message
    // "error code = N"; FILE_NOT_HANDLED when libcurl fails (time-out, refused protocol, ...).
    osgDB::ReaderWriter::ReadResult read(const std::string& proxyAddress, const std::string& fileName,
                                         StreamObject& sp, const osgDB::Options* options);

    static size_t StreamMemoryCallback(void* ptr, size_t size, size_t nmemb, void* data);

    // The file a URL stands for: its "filename=" query value, else the URL without its query.
    static std::string getFileNameFromURL(const std::string& url);

    std::string getMimeTypeForExtension(const std::string& ext);
    std::string getResultMimeType(const StreamObject& sp) const { return sp._resultMimeType; }

protected:
    ~EasyCurl() override;

    EasyCurl(const EasyCurl&) = delete;
    EasyCurl& operator=(const EasyCurl&) = delete;

    void setOptions(const std::string& proxyAddress, const std::string& fileName, StreamObject& sp,
                    const osgDB::Options* options);
    osgDB::ReaderWriter::ReadResult processResponse(int res, const std::string& proxyAddress,
                                                    const std::string& fileName, StreamObject& sp);

    CURL* _curl;
    std::string _previousPassword;
    long _previousHttpAuthentication;
    long _connectTimeout;
    long _timeout;
};

}  // namespace GeovelaUtil
