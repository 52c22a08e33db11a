#pragma once

#include <osg/Referenced>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>

#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <string>

typedef void CURL;

namespace GeovelaUtil {

// One libcurl easy handle that fetches documents over HTTP(S) into a stream, and optionally
// into a cache file at the same time. Credentials come from the osgDB authentication map.
// Transfers are bounded by the library's settings (connection and transfer time-outs,
// redirects) and only follow http and https; a caller may also bound the body's size and cancel
// a transfer while it runs. Bodies are asked for compressed (gzip, deflate) and handed out
// decoded. A body grows with the bytes that arrive, whatever length the server declares; an
// exception thrown while taking it (by the output stream, or for memory) ends the transfer and
// fails the read, and a transfer never waits for a host name lookup once it is over.
class EasyCurl : public osg::Referenced {
public:
    // The output of one transfer.
    struct StreamObject {
        StreamObject(std::ostream* outputStream, std::istream* inputStream, const std::string& cacheFileName);
        // The body straight into a text, with no stream between (nor a copy out of one).
        explicit StreamObject(std::string* body);

        // Passes the bytes to the output stream (or text) and to the cache file (opened on the
        // first write). False, and nothing written, when they would take the body past its limit;
        // false too when the output stream fails.
        bool write(const char* data, size_t length);
        // What a callback of the transfer caught: the transfer ends, and its read fails with why.
        void noteFailure(std::exception_ptr thrown) noexcept;

        std::ostream* _outputStream;
        std::istream* _inputStream;  // kept for callers; transfers do not read it
        bool _foutOpened;
        std::string _cacheFileName;
        std::ofstream _fout;
        std::string _resultMimeType;
        std::string* _outputText = nullptr;
        // Set by the transfer from its handle's limit; bytes taken so far.
        std::uint64_t _bodyLimit = 0;
        std::uint64_t _bodyBytes = 0;
        bool _overLimit = false;
        std::string _failure;  // why the body could not be taken; empty while it can
    };

    // What the last read saw beyond its read result.
    struct TransferReport {
        long httpStatus = 0;          // the final response's status; 0 when none came
        bool timedOut = false;        // libcurl's own connection or transfer time-out ended it
        bool cancelled = false;       // the cancel check (or the thread's cancellation) ended it
        bool tooLarge = false;        // the body would have passed the limit
        double retryAfter = -1.0;     // seconds from the response's Retry-After; below 0 when none
    };

    EasyCurl();

    // Seconds; 0 keeps what the handle has, which starts from the library's settings.
    void setConnectionTimeout(long timeout) { _connectTimeout = timeout; }
    void setTimeout(long timeout) { _timeout = timeout; }

    // Bodies longer than this many bytes (after decoding) end their transfer; 0: no limit.
    void setMaxBodyBytes(std::uint64_t bytes) { _maxBodyBytes = bytes; }
    // Asked a few dozen times a second while a transfer waits or runs; true ends the transfer.
    // Transfers on a thread whose reads are cancelled (ReadCancellation.h) end the same way.
    void setCancelCheck(std::function<bool()> cancelled) { _cancelCheck = std::move(cancelled); }

    const TransferReport& lastTransfer() const { return _report; }

    // One transfer of fileName (through proxyAddress when not empty). FILE_LOADED on a status
    // below 400; FILE_NOT_FOUND for 4xx and ERROR_IN_READING_FILE for 5xx, with the message
    // "error code = N"; FILE_NOT_HANDLED when libcurl fails (time-out, refused protocol, ...),
    // the body passes its limit or the transfer is cancelled (lastTransfer() says which).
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

private:
    int perform();
    bool cancelledNow() const;
    static size_t headerCallback(char* buffer, size_t size, size_t count, void* data);

protected:
    CURL* _curl;
    std::string _previousPassword;
    long _previousHttpAuthentication;
    long _connectTimeout;
    long _timeout;

private:
    void* _multi = nullptr;  // the handle that runs the transfer so it can be cancelled
    StreamObject* _stream = nullptr;  // the running transfer's output
    std::uint64_t _maxBodyBytes = 0;
    std::function<bool()> _cancelCheck;
    TransferReport _report;
};

}  // namespace GeovelaUtil
